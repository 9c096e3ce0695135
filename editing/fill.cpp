// Copying Sunday to the whole week.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::SchichtAuffuellen_Click() {}
void Corvel::ZielAuffuellen_Click() {}

}  // namespace corvel
