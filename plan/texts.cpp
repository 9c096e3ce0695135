// Names of plan positions in the current language.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

std::string Corvel::HoleText(const std::string&, int16_t) { return {}; }
void Corvel::Header_SpracheGeandert() {}

}  // namespace corvel
