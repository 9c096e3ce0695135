// Writing the plan to the controller and discarding changes.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::WerteSchreiben() {}
void Corvel::WerteLesen() {}
void Corvel::restoreFooterKeys() {}

}  // namespace corvel
