// The preset database: reading, looking up and writing back presets.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

int16_t MGlobal::INI_Datenbank_Einlesen(const std::string&, const std::string&, const std::string&) { return 0; }
int16_t MService::INI_Daten_Lesen(MGlobal&, const std::string&, int16_t) { return -1; }
void MService::INI_Datenbank_Schreiben(MGlobal&, const std::string&, const std::string&) {}
void Corvel::IniLesen() {}
void Corvel::IniSchreiben() {}

}  // namespace corvel
