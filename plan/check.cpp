// The plan check: error records, painting and the message.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::SyntaxCheck() {}
void Corvel::FehlerDazu(std::string&, int16_t, int16_t, const std::string&) {}
void Corvel::FehlerWeg(int16_t, int16_t) {}

}  // namespace corvel
