// The INI routines: the component's own file loaded into the module's model,
// and the direct lookup of single values through the private-profile service.
#include <cctype>
#include <optional>

#include "shell/corvel.h"

namespace corvel {

namespace {

// "C:\VelmoDCS\VDcs.ini" and the like. On this platform the path service owns
// the folder that stands in for a drive, so such names always go through it.
bool startsWithDrive(const std::string& name) {
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

std::string profilePath(MGlobal& m, const std::string& fileName, bool resolvePath) {
    if (resolvePath || startsWithDrive(fileName)) return m.pathService().ResolvePath(fileName);
    return fileName;
}

FileSystem& fileSystem(MGlobal& m) {
    if (!m.env().files) throw PlatformError(err::ObjectMissing, "No file system");
    return *m.env().files;
}

// Leaves the model empty unless the whole file was taken.
class EmptyModelUnlessComplete {
public:
    explicit EmptyModelUnlessComplete(MGlobal& m) : m_(m) {}
    ~EmptyModelUnlessComplete() {
        if (complete_) return;
        m_.iniSectionCount = 0;
        m_.iniEntryCount = 0;
    }
    void complete() { complete_ = true; }

private:
    MGlobal& m_;
    bool complete_ = false;
};

// Record n of a table, which grows record by record up to its limit: most files
// fill few of the ten thousand entries, and each record is three texts.
template <class Record>
Record& record(std::vector<Record>& table, int16_t n) {
    const auto at = static_cast<size_t>(n);
    if (table.size() <= at) table.resize(at + 1);
    return table[at];
}

void addSection(MGlobal& m, const std::string& line, size_t open) {
    size_t close = line.find(']', open + 1);
    if (close == std::string::npos)
        throw PlatformError(err::InvalidCall, "Section line '" + line + "' in file '" +
                                                  m.iniFileName + "' has no ']' after its '['");
    if (m.iniSectionCount >= maxIniSections)
        throw PlatformError(err::SubscriptOutOfRange,
                            "File '" + m.iniFileName + "' has more than " +
                                std::to_string(maxIniSections) + " sections");
    IniSection& s = record(m.iniSections, ++m.iniSectionCount);
    s.name = line.substr(open + 1, close - open - 1);
    s.upperName = upperCase(s.name);
    s.firstEntry = static_cast<int16_t>(m.iniEntryCount + 1);
    s.lastEntry = 0;
}

void addEntry(MGlobal& m, const std::string& line, size_t equals) {
    if (m.iniEntryCount >= maxIniEntries)
        throw PlatformError(err::SubscriptOutOfRange,
                            "File '" + m.iniFileName + "' has more than " +
                                std::to_string(maxIniEntries) + " entries");
    IniEntry& e = record(m.iniEntries, ++m.iniEntryCount);
    e.name = line.substr(0, equals);
    e.upperName = upperCase(e.name);
    e.value = line.substr(equals + 1);
    // Entries before the first heading land in record 0, which is never searched.
    m.iniSections.at(m.iniSectionCount).lastEntry = m.iniEntryCount;
}

// One pass over the file; a failure ends the load with an empty model.
void readModel(MGlobal& m, FileSystem::LineReader& reader) {
    EmptyModelUnlessComplete guard(m);
    std::string line;
    while (reader.next(line)) {
        size_t open = line.find('[');
        if (open != std::string::npos) {
            if (line.find(']') != std::string::npos) addSection(m, line, open);
            continue;
        }
        size_t equals = line.find('=');
        if (equals != std::string::npos) addEntry(m, line, equals);
    }
    guard.complete();
}

std::optional<std::string> lookUp(const MGlobal& m, const std::string& section,
                                  const std::string& entry) {
    const std::string s = upperCase(section), e = upperCase(entry);
    for (int k = 1; k <= m.iniSectionCount; ++k) {
        const IniSection& sec = m.iniSections.at(k);
        if (sec.upperName != s) continue;
        for (int i = sec.firstEntry; i <= sec.lastEntry; ++i)
            if (m.iniEntries.at(i).upperName == e) return m.iniEntries.at(i).value;
        return std::nullopt;  // only the first section of a name counts
    }
    return std::nullopt;
}

}  // namespace

bool MGlobal::OpenIni(const std::string& fileName, bool resolvePath, bool showMessage) {
    Trap trap(reportAs("OpenIni"));
    // A name the path service refuses is reported and never opened as given.
    const bool named = trap.step([&] { iniFileName = profilePath(*this, fileName, resolvePath); });
    if (!named) iniFileName = fileName;
    iniSectionCount = 0;
    iniEntryCount = 0;
    if (iniLoaded) return false;

    std::unique_ptr<FileSystem::LineReader> reader;
    Trap opening{ErrorDisplay{}};  // a file that cannot be opened is answered below, not reported
    if (named) opening.step([&] { reader = fileSystem(*this).openText(iniFileName); });
    if (!reader) {
        if (showMessage) trap.step([&] { messageBox().show("File '" + iniFileName + "' not found"); });
        iniLoaded = true;
        return false;
    }
    // Failures while reading pass to the caller's trap.
    readModel(*this, *reader);
    reader.reset();
    iniLoaded = true;
    return true;
}

void MGlobal::CloseIni() { iniLoaded = false; }

std::string MGlobal::FindeIniEintrag(const std::string& section, const std::string& entry,
                                     bool showMessage) {
    Trap trap(reportAs("FindeIniEintrag"));
    auto found = trap.value([&] { return lookUp(*this, section, entry); },
                            std::optional<std::string>());
    if (found) return *found;
    if (showMessage)
        trap.step([&] {
            messageBox().show("Section [" + section + "] or Entry '" + entry + "' in file '" +
                              iniFileName + "' not found");
        });
    return "";
}

std::string MGlobal::InputIniString(const std::string& section, const std::string& entry,
                                    bool showMessage) {
    return FindeIniEintrag(section, entry, showMessage);
}

bool MGlobal::InputIniBoolean(const std::string& section, const std::string& entry,
                              bool showMessage) {
    return upperCase(FindeIniEintrag(section, entry, showMessage)) == "TRUE";
}

std::string MGlobal::LoadIniString(const std::string& section, const std::string& entry,
                                   const std::string& fileName, bool resolvePath,
                                   bool showMessage) {
    constexpr int bufferSize = 255;
    Trap trap(reportAs("LoadIniString"));
    std::string path, value;
    if (trap.step([&] { path = profilePath(*this, fileName, resolvePath); }))
        trap.step([&] {
            value = fileSystem(*this).privateProfileString(
                section, entry, std::string(bufferSize, ' '), path, bufferSize);
        });
    if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
    if (value.empty() && showMessage)
        trap.step([&] {
            messageBox().show("File '" + fileName + "' or Section [" + section + "] or Entry '" +
                              entry + "' not found");
        });
    return value;
}

}  // namespace corvel
