// Taking over new controller data.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::StaticDcs_OnNewData() {}

}  // namespace corvel
