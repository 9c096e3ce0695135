// The INI loader and its lookups over a file of any content: the model keeps
// its invariants, a load either takes the whole file or leaves the model
// empty, and lookups find what the file says.
#include <string>

#include "support.h"

using namespace corvel;
using corvel::fuzz::require;

namespace {

const std::string fileName = "Corvel\\Fuzz.ini";

void requireModelInvariants(const MGlobal& m) {
    require(m.iniSectionCount >= 0 && m.iniSectionCount <= maxIniSections, "section count");
    require(m.iniEntryCount >= 0 && m.iniEntryCount <= maxIniEntries, "entry count");
    for (int k = 1; k <= m.iniSectionCount; ++k) {
        const IniSection& s = m.iniSections.at(k);
        require(s.firstEntry >= 1 && s.firstEntry <= m.iniEntryCount + 1, "first entry in range");
        require(s.lastEntry == 0 || (s.lastEntry >= s.firstEntry && s.lastEntry <= m.iniEntryCount),
                "last entry in range");
        require(s.upperName == upperCase(s.name), "upper-case section name");
        require(s.name.find(']') == std::string::npos, "a section name stops at the first ]");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ComponentStation station;
    MGlobal& m = *station.module;
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(40);
    const std::string entry = in.ConsumeRandomLengthString(40);
    const std::string content = in.ConsumeRemainingBytesAsString();

    const std::string path = station.kit.paths->ResolvePath(fileName);
    station.kit.files.files[path] = content;
    // A file the load cannot go on with passes its failure to the caller's trap.
    bool loaded = false;
    try {
        loaded = m.OpenIni(fileName, true, true);
        require(m.iniLoaded, "OpenIni leaves the model loaded");
    } catch (const PlatformError&) {
    }
    requireModelInvariants(m);
    if (!loaded) require(m.iniSectionCount == 0 && m.iniEntryCount == 0, "a failed load is empty");

    const std::string value = m.InputIniString(section, entry, true);
    const bool flag = m.InputIniBoolean(section, entry, false);
    require(flag == (upperCase(value) == "TRUE"), "a Boolean entry is TRUE in any case");
    // The first entry of the first section is found by its own names.
    if (m.iniSectionCount >= 1 && m.iniSections.at(1).lastEntry != 0) {
        const IniSection& first = m.iniSections.at(1);
        const IniEntry& e = m.iniEntries.at(first.firstEntry);
        require(m.FindeIniEintrag(first.name, e.name, false) == e.value,
                "the first entry of the first section is found");
    }
    m.CloseIni();
    require(!m.iniLoaded, "CloseIni ends the load");
    station.forget();
    return 0;
}
