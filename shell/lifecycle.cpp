// Show, resize and end of the component.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::UserControl_Show() {}
void Corvel::UserControl_Resize() {}
void Corvel::UserControl_Terminate() {}

}  // namespace corvel
