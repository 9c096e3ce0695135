// The INI routines: the loaded model and the direct lookup.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

bool MGlobal::OpenIni(const std::string&, bool, bool) { return false; }
void MGlobal::CloseIni() {}
std::string MGlobal::FindeIniEintrag(const std::string&, const std::string&, bool) { return {}; }
std::string MGlobal::InputIniString(const std::string&, const std::string&, bool) { return {}; }
bool MGlobal::InputIniBoolean(const std::string&, const std::string&, bool) { return false; }
std::string MGlobal::LoadIniString(const std::string&, const std::string&, const std::string&, bool, bool) { return {}; }

}  // namespace corvel
