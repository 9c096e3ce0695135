// Showing the plan, releasing input, locking the footer.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::WerteZeigen() {}
void Corvel::EingabeDarstellen(bool) {}
void Corvel::FußzeileFreigabe(bool) {}
void Corvel::Rahmen(Variant&, Variant&, Variant&, int16_t&) {}

}  // namespace corvel
