// The parameter input: limits and access levels.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::IniEingabe_EingabeFertig() {}
void Corvel::IniEingabe_LostFocus() {}

}  // namespace corvel
