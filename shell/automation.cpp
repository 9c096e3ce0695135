// The automation interface: the public methods by name and dispatch identifier.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::Invoke(const std::string&, std::vector<Variant>) {}
void Corvel::Invoke(int32_t, std::vector<Variant>) {}
const std::vector<Corvel::MethodInfo>& Corvel::methods() { static const std::vector<MethodInfo> m; return m; }

}  // namespace corvel
