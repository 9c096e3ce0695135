// Creation of the component: configuration from the host, the data-server
// configuration file and the controller.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::UserControl_Initialize() {}

}  // namespace corvel
