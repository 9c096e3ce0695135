// The input mask dialogue and the footer keys.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::Eingabemaske_EingabeAenderung() {}
void Corvel::Eingabemaske_Eingabefertig() {}
void Corvel::Fußzeile_TasteClick(int16_t) {}
void Corvel::armConfirmKeys() {}

}  // namespace corvel
