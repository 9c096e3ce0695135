// The shift clock: the running day and shift, once a second.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::Timer_Timer() {}

}  // namespace corvel
