// The module state of one host process and its shared routines. The host makes
// one MGlobal and hands it to every Corvel instance; a test makes a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/services.h"
#include "platform/variant.h"
#include "platform/widget.h"

namespace corvel {

// One preset of an edited quantity (a row of PRESET_DEFS in memory).
struct PresetRecord {
    Variant bookmark;  // the kept row position of the row it was read from
    std::string var_name;
    int16_t offset_or_bitno = 0;
    double abs_min = 0;
    double abs_max = 0;
    double Min = 0;
    double Max = 0;
    int16_t Pass = 0;
    // Set when the last read found no row for it or a field of its row did not convert:
    // the record then locks its quantity, and its row is never written back.
    bool notRead = false;
};

struct IniSection {
    std::string name;
    std::string upperName;
    int16_t firstEntry = 0;
    int16_t lastEntry = 0;
};

struct IniEntry {
    std::string name;
    std::string upperName;
    std::string value;
};

// Fixed limits of the module's tables.
constexpr int maxIniSections = 1000;
constexpr int maxIniEntries = 10000;
constexpr int maxPresetRows = 1000;

class MGlobal {
public:
    explicit MGlobal(Environment env);
    ~MGlobal();
    MGlobal(const MGlobal&) = delete;
    MGlobal& operator=(const MGlobal&) = delete;

    Environment& env() { return env_; }

    // ---- layout and scaling -------------------------------------------------
    int16_t resolution = 0;
    std::string resolutionSuffix;
    float scaleX = 0;
    float scaleY = 0;
    float twipsPerPixelX = 0;
    float twipsPerPixelY = 0;
    bool rightToLeft = false;

    void HoleAufloesung(int16_t designWidth);
    // obj is handed by reference and "set to none" on return: here, the pointer is cleared.
    void PosObjekt(Widget*& obj, float height, float left, float top, float width,
                   bool scaleFont, int16_t minFontSize, int16_t designWidth, int16_t designTwipsX,
                   int16_t designTwipsY, bool keepAlignment);

    // ---- common services ----------------------------------------------------
    bool errorFlag = false;
    int32_t errorCode = 0;
    std::string errorUser;
    int16_t errorReportCount = 0;
    std::unique_ptr<ErrorLog> errorLog;

    void ErrMessage(double number, const std::string& description, const std::string& source,
                    const std::string& procedureName);
    // The report text ErrMessage hands to the error log.
    std::string errorReportText(const std::string& procedureName) const;
    std::string HoleDateiNamen(const std::string& fileName);
    PicturePtr LadeBild(const std::string& fileName);
    // A pass over many cells' pictures: while it lasts, the files are taken as they were
    // at its first look (FileSystem::beginLooks), and a name once loaded gives the same
    // picture again without a look. Passes nest.
    class PicturePass {
    public:
        explicit PicturePass(MGlobal& m);
        ~PicturePass();
        PicturePass(const PicturePass&) = delete;
        PicturePass& operator=(const PicturePass&) = delete;

    private:
        MGlobal& m_;
    };
    std::string HoleOCXNamen();

    // Shared objects, created on first use and kept for the process.
    PathService& pathService();
    ProcessVariables& processVariables();
    MessageBox& messageBox();
    Language& language();

    // The standard error display: ErrMessage under the procedure name.
    ErrorDisplay reportAs(std::string procedureName);
    // The same for a name that lives as long as the program (a literal): the display
    // then fits into the function object itself, and a routine's trap costs no allocation.
    ErrorDisplay reportAs(const char* procedureName);
    // Text of a key through the language selector (member 34 of VWLanguage). A text
    // once given is kept while the selector's texts version stays; a lookup that
    // fails is tried again the next time.
    const std::string& languageText(const std::string& key);
    // A message box with the text; a failing lookup of the text is swallowed.
    void showMessage(const std::string& text);
    // The data-server message: "'Global.xls' " + text of "Standard.1000".
    void showDataServerMessage();
    ErrorDisplay dataServerMessageDisplay();

    // ---- INI routines ---------------------------------------------------------
    std::string iniFileName;
    // The records up to the counts are this file's; the tables grow as a file needs,
    // up to 1001 and 10001 records.
    std::vector<IniSection> iniSections;  // index 0 never a section
    int16_t iniSectionCount = 0;
    std::vector<IniEntry> iniEntries;  // index 0 unused
    int16_t iniEntryCount = 0;
    bool iniLoaded = false;

    bool OpenIni(const std::string& fileName, bool resolvePath, bool showMessage);
    void CloseIni();
    std::string FindeIniEintrag(const std::string& section, const std::string& entry,
                                bool showMessage);
    std::string InputIniString(const std::string& section, const std::string& entry,
                               bool showMessage);
    bool InputIniBoolean(const std::string& section, const std::string& entry, bool showMessage);
    std::string LoadIniString(const std::string& section, const std::string& entry,
                              const std::string& fileName, bool resolvePath, bool showMessage);

    // ---- preset database --------------------------------------------------------
    std::vector<PresetRecord> presetTable;  // 1000 records
    int16_t presetCount = 0;
    // Why the last read or write-back of the presets failed; empty when it went well.
    std::string presetProblem;

    int16_t INI_Datenbank_Einlesen(const std::string& databaseName, const std::string& machineType,
                                   const std::string& varName);

private:
    Environment env_;
    int picturePasses_ = 0;  // open, nested
    std::vector<std::pair<std::string, PicturePtr>> passPictures_;  // loaded in the open pass
    std::unique_ptr<PathService> pathService_;
    std::unique_ptr<ProcessVariables> processVariables_;
    struct KeptTexts {
        const Language* language = nullptr;
        uint64_t version = 0;
        std::unordered_map<std::string, std::string> byKey;
    };
    KeptTexts keptTexts_;
};

// The module MService: preset lookup and write-back.
namespace MService {
int16_t INI_Daten_Lesen(MGlobal& m, const std::string& varName, int16_t offset);
// False when not every row meant to be written was saved (presetProblem says why).
bool INI_Datenbank_Schreiben(MGlobal& m, const std::string& databaseName,
                             const std::string& varName);
}  // namespace MService

}  // namespace corvel
