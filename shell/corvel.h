// The component: one class whose members are the instance state, whose public
// methods are the automation interface and whose handlers are raised by the
// container. Member functions are defined in the folder of their subsystem
// (the comment at each declaration names the file):
//   shell/        creation, design, lifecycle, layout, footer bar, automation dispatch
//   plan/         display, plan check, shift clock, texts
//   editing/      cell selection, input mask dialogue, fill commands, parameter input
//   machine/      item strings, plan transfer, new-data handling
//   persistence/  INI routines and the preset records (MGlobal, IniLesen, IniSchreiben)
//
// Names: what the component has always been called — its routines, members,
// controls, events and automation methods (WerteLesen, Stunden, Fußzeile,
// Eingabemaske_Eingabefertig, FehlerDazu, ...) — stays exactly as it is,
// German, ß and umlauts included; nothing of it is translated or respelled,
// since containers, projects and pages name them so. Every name we add is
// plain English and says what it is (runningCell, changedCells, shownPlan).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/planvalues.h"
#include "platform/design_facts.h"
#include "platform/error.h"
#include "platform/services.h"
#include "platform/variant.h"
#include "platform/widget.h"
#include "shell/mglobal.h"

namespace corvel {

// An array with the index range of its declaration; a bad index is error 9.
template <class T, int Lo, int Hi>
class IndexedArray {
public:
    T& operator()(int i) {
        check(i);
        return items_[i - Lo];
    }
    const T& operator()(int i) const {
        check(i);
        return items_[i - Lo];
    }
    static constexpr int lower = Lo;
    static constexpr int upper = Hi;
    void fill(const T& v) { items_.fill(v); }
    bool operator==(const IndexedArray&) const = default;

private:
    static void check(int i) {
        if (i < Lo || i > Hi) throw PlatformError(err::SubscriptOutOfRange, "Subscript out of range");
    }
    std::array<T, Hi - Lo + 1> items_{};
};

// A control array of the kit: Stunden(1) to Stunden(28) and so on.
class ControlArray {
public:
    ControlArray() = default;
    ControlArray(int lo, std::vector<Widget*> items) : lo_(lo), items_(std::move(items)) {}
    Widget& operator()(int i) const {
        if (i < lo_ || i >= lo_ + static_cast<int>(items_.size()))
            throw PlatformError(err::SubscriptOutOfRange, "Subscript out of range");
        return *items_[i - lo_];
    }
    int lower() const { return lo_; }
    int upper() const { return lo_ + static_cast<int>(items_.size()) - 1; }

private:
    int lo_ = 1;
    std::vector<Widget*> items_;
};

struct FooterKey {
    std::string picture;
    bool available = false;
};

// Colours, 32-bit with red in the low byte.
namespace colour {
constexpr int32_t Silver = 0xC0C0C0;
constexpr int32_t DarkRed = 0x0000C0;     // RGB C00000
constexpr int32_t LightGreen = 0xC0FFC0;  // RGB C0FFC0
constexpr int32_t BrightGreen = 0x00FF00;
constexpr int32_t Black = 0x000000;
constexpr int32_t Grey = 0x808080;
constexpr int32_t Green = 0x008000;
}  // namespace colour

// Design values of the screen.
namespace design {
constexpr int16_t Width = 1280;      // pixels
constexpr int16_t TwipsX = 15;
constexpr int16_t TwipsY = 15;
constexpr float ComponentWidth = 19200;   // twips
constexpr float ComponentHeight = 15360;  // twips
constexpr int16_t MinFontSize = 8;
constexpr int32_t TimerInterval = 1000;  // ms
constexpr int32_t DataServerTimeout = 5000;
}  // namespace design

// Dispatch identifiers of the automation interface.
namespace dispid {
constexpr int32_t FußzeileFreigabe = 0x60030000;
constexpr int32_t Rahmen = 0x60030001;
constexpr int32_t IniLesen = 0x60030002;
constexpr int32_t IniSchreiben = 0x60030003;
constexpr int32_t EingabeDarstellen = 0x60030004;
constexpr int32_t WerteLesen = 0x60030005;
constexpr int32_t WerteSchreiben = 0x60030006;
constexpr int32_t WertGedrueckt = 0x60030017;
constexpr int32_t WerteZeigen = 0x60030018;
}  // namespace dispid

class Corvel {
    // Constructed first: the control references below point into it.
    Screen screen_;
    MGlobal& m_;

public:
    // Builds the constituent controls with their design-time values; the
    // container then raises UserControl_Initialize. (shell/design.cpp)
    explicit Corvel(MGlobal& module);
    ~Corvel();
    Corvel(const Corvel&) = delete;
    Corvel& operator=(const Corvel&) = delete;

    MGlobal& module() { return m_; }
    Screen& screen() { return screen_; }

    // ---- automation interface (_Corvel) --------------------------------------
    void FußzeileFreigabe(bool Freigabe);                              // shell/footer.cpp
    void Rahmen(Variant& X1, Variant& Y1, Variant& X2, int16_t& Y2);   // plan/display.cpp
    void IniLesen();                                                   // persistence/presets.cpp
    void IniSchreiben();                                               // persistence/presets.cpp
    void EingabeDarstellen(bool MitGruen);                             // plan/display.cpp
    void WerteLesen();                                                 // machine/transfer.cpp
    void WerteSchreiben();                                             // machine/transfer.cpp
    void WertGedrueckt(int16_t Index);                                 // editing/selection.cpp
    void WerteZeigen();                                                // plan/display.cpp

    // Calls a public method by name or dispatch identifier with variant
    // arguments. Unknown method, wrong count or an argument that cannot be
    // converted throws PlatformError to the caller and runs nothing.
    // (shell/automation.cpp)
    void Invoke(const std::string& method, std::vector<Variant> args);
    void Invoke(int32_t dispatchId, std::vector<Variant> args);
    struct MethodInfo {
        const char* name;
        int32_t dispatchId;
        int arity;
    };
    static const std::vector<MethodInfo>& methods();

    // ---- container events ----------------------------------------------------
    void UserControl_Initialize();  // shell/creation.cpp
    void UserControl_Show();        // shell/lifecycle.cpp
    void UserControl_Resize();      // shell/lifecycle.cpp
    void UserControl_Terminate();   // shell/lifecycle.cpp

    // ---- events of constituent controls -------------------------------------------
    // editing/selection.cpp
    void Stunden_MouseDown(int16_t Index, int16_t Button, int16_t Shift, float X, float Y);
    void Minuten_MouseDown(int16_t Index, int16_t Button, int16_t Shift, float X, float Y);
    void Sollwert_MouseDown(int16_t Index, int16_t Button, int16_t Shift, float X, float Y);
    void Ziel_MouseDown(int16_t Index, int16_t Button, int16_t Shift, float X, float Y);
    void SchichtAuffuellen_Click();        // editing/fill.cpp
    void ZielAuffuellen_Click();           // editing/fill.cpp
    void Eingabemaske_EingabeAenderung();  // editing/inputmask.cpp
    void Eingabemaske_Eingabefertig();     // editing/inputmask.cpp
    void Fußzeile_TasteClick(int16_t key); // shell/footer.cpp
    void IniEingabe_EingabeFertig();       // editing/parameters.cpp
    void IniEingabe_LostFocus();           // editing/parameters.cpp
    void Header_SpracheGeandert();         // plan/texts.cpp
    void StaticDcs_OnNewData();            // machine/newdata.cpp
    void Timer_Timer();                    // plan/clock.cpp

    // ---- instance state, in the order of the component's declaration ----------
    IndexedArray<PresetRecord, 1, 4> parameterPresets;
    IndexedArray<FooterKey, 0, footer::configuredKeys - 1> footerKeyTable;
    bool changesPending = false;
    bool parameterMode = false;
    bool confirmKeysActive = false;
    int16_t currentMachine = 0;
    std::string machineName;
    int16_t selectedIndex = 0;
    IndexedArray<int32_t, 0, footer::keyCount - 1> savedKeyColours;
    int16_t accessLevel = 0;
    bool operationPermitted = false;
    std::string ocxName;
    IndexedArray<bool, 0, grid::lastCellIndex> shiftEnabled;
    bool timeInputAllowed = false;
    bool controllerInputEnabled = false;
    std::string dcsTopic;
    IndexedArray<Date, 0, grid::lastCellIndex> shiftTimes;
    bool timesValid = false;
    IndexedArray<double, 0, grid::lastCellIndex> shiftEnableValues;
    bool enablesValid = false;
    IndexedArray<double, 0, grid::lastCellIndex> shiftTargets;
    bool targetsValid = false;
    bool initialDataLoaded = false;
    int16_t currentDay = 0;
    IndexedArray<std::string, 0, 33> enableErrors;
    IndexedArray<std::string, 0, 33> timeErrors;
    std::unique_ptr<DataServer> StaticDcs;
    // The element (selection index) whose value Pseudo was last loaded with; 0 for none.
    int16_t pseudoLoadedFor = 0;
    // Why a preset of the plan could not be read; empty when all four were.
    std::string presetsProblem;
    // Why the last IniSchreiben could not save the presets; empty when it saved them.
    std::string presetsSaveProblem;

    // ---- constituent controls ----------------------------------------------------
    Widget& UserControl;
    ControlArray Stunden, Minuten, DoppelPunkt, Sollwert, Ziel, SoSa, Schicht, Shape;
    Widget& Überschrift;
    Widget& UeberschriftSchicht;
    Widget& BeschriftungSchicht;
    Widget& UeberschriftZiel;
    Widget& BeschriftungZiel;
    Widget& FehlerText;
    Widget& SchichtAuffuellen;
    Widget& ZielAuffuellen;
    Widget& Pseudo;
    Widget& VWLanguage;
    Widget& IniEingabe;
    Widget& Eingabemaske;
    Widget& Header;
    Widget& Fußzeile;
    Widget& Timer;

    // Plan validity: all three flags set.
    bool planValid() const { return timesValid && enablesValid && targetsValid; }

    // ---- what the screen shows, as values -----------------------------------------------
    // A host reads these, never the paint (which stays as it is).
    // The cell the shift clock marks as running (1 to 28); 0 while it marks none,
    // without a valid plan. (plan/clock.cpp)
    int runningCell() const { return runningCell_; }
    // The values the grid shows otherwise than the plan taken over from the controller
    // reads: the changes not yet written (the times and targets the component paints
    // green, and the switches turned), by field, then cell. None without a valid plan.
    // (machine/planvalues.cpp)
    std::vector<PlanCell> changedCells() const;
    // Whether a press on a time (hour, minute, switch) or a target may edit it now: the access
    // level, the controller's release, the plant setting, presets that were read. (plan/display.cpp)
    bool timeInputReleased() const;
    bool targetInputReleased() const;
    // Text of a key through the language selector (member 34 of VWLanguage); the
    // reference holds until the next lookup. (shell/design.cpp)
    const std::string& languageText(const std::string& key);

private:
    int runningCell_ = 0;  // as the last tick of the shift clock marked it

    // ---- shell helpers --------------------------------------------------------
    // Failures of the pass itself go to the display of the caller's trap.
    void layoutPass(Trap& trap);            // shell/layout.cpp
    void layoutGrid(Trap& trap);            // shell/layout.cpp
    void restoreComponentSize(Trap& trap);  // shell/layout.cpp
    void readReleaseFlag(Trap& trap);       // shell/creation.cpp
    void subscribePlan(Trap& trap);         // shell/lifecycle.cpp

    // ---- footer bar (shell/footer.cpp) ------------------------------------------
    void loadFooterConfiguration(Trap& trap);
    void showFooterKeys(Trap& trap);
    void lockFooter(Trap& trap);
    void unlockFooter(Trap& trap);
    bool footerKeyRuleHolds(int key);
    void armConfirmKeys();
    // The same, with failures reported through the caller's trap (under its name).
    void armConfirmKeys(Trap& trap);
    // Keys 10 and 11 back to their normal state; failures go through the caller's trap.
    void restoreFooterKeys(Trap& trap);

    // ---- plan helpers -----------------------------------------------------------
    std::string HoleText(const std::string& key, int16_t index);  // plan/texts.cpp
    void appendHoleText(std::string& out, const std::string& key, int16_t index);
    // plan/check.cpp
    void SyntaxCheck();
    // The check; paintAsLeft: no colour, position or visibility changed since the last
    // tick, which reported no failure. False when it reported one.
    bool checkPlan(bool paintAsLeft);
    void FehlerDazu(std::string& list, int16_t cell, int16_t kind, const std::string& text);
    void FehlerWeg(int16_t position, int16_t kind);
    struct PlanCheckRun;  // working data of one plan check
    void readShownPlan(PlanCheckRun& run);
    void addOrderingRecords(PlanCheckRun& run);
    void keepOneMidnightWrapPerDay(PlanCheckRun& run);
    void addZeroLengthRecords(PlanCheckRun& run);
    void addAfterMidnightRecords(PlanCheckRun& run);
    void evaluateRecords(PlanCheckRun& run);
    void paintCheckedCells(PlanCheckRun& run);
    void showCheckMessage(PlanCheckRun& run);
    std::string& freshRecordText();
    // Buffers of the plan check, kept so that a steady plan's check allocates nothing.
    std::string recordText_;
    std::string checkMessage_;
    // What the last plan check found for the plan it read. The records follow from the
    // shown plan and the position names alone, so the same plan in the same texts has
    // the same records: a check that ran without any failure is not built again.
    struct CheckResult {
        bool valid = false;
        const Language* language = nullptr;
        uint64_t textsVersion = 0;
        std::array<double, 33> t{};
        std::array<bool, 33> e{};
        IndexedArray<int32_t, 1, 28> timeColour;
        IndexedArray<int32_t, 1, 28> switchColour;
        std::string message;
    };
    CheckResult lastCheck_;
    // The colours the check last painted; clean: every one of them was written or found.
    struct CheckPainted {
        bool clean = false;
        IndexedArray<int32_t, 1, 28> timeColour;
        IndexedArray<int32_t, 1, 28> switchColour;
    };
    CheckPainted checkPainted_;
    // What the last tick marked (the running day and shift), and the revisions of what
    // a tick paints (colours, positions, visibility) as it left them; none after a tick
    // that reported a failure. While they stand and the same shift runs, what the tick
    // paints is painted.
    struct TickMarks {
        bool valid = false;
        int16_t day = 0;
        int shift = 0;
        bool operator==(const TickMarks&) const = default;
    };
    struct PaintRevisions {
        uint64_t backColor = 0;
        uint64_t left = 0;
        uint64_t top = 0;
        uint64_t visible = 0;
        bool operator==(const PaintRevisions&) const = default;
    };
    PaintRevisions paintRevisions() const;
    TickMarks lastTickMarks_;
    std::optional<PaintRevisions> lastTickLeft_;
    bool sameCheckAsLast(const PlanCheckRun& run, const Language* language,
                         std::optional<uint64_t> version) const;
    // Start of a cell as shown in the grid, in minutes; throws for a text that is not a number.
    // (plan/grid.cpp)
    double shownStartMinutes(int cell);
    // Each cell's start as last read, with the revisions of the two texts it was read
    // from: every tick reads the starts, which change far less often.
    struct ShownStart {
        uint32_t hours = 0;  // 0: nothing kept
        uint32_t minutes = 0;
        double value = 0;
    };
    IndexedArray<ShownStart, 1, 28> shownStarts_;
    // plan/display.cpp
    void showCellValues(Trap& trap, int cell);
    void showCellPlaceholders(Trap& trap, int cell);
    // The name of a switch picture at this resolution, in a buffer kept from call to call.
    const std::string& switchPicture(const char* stem);
    std::string switchPictureName_;
    // The presets of the hours, minutes and switches (records 1 to 3) were all read.
    bool timePresetsRead() const;
    void releaseTimeCell(Trap& trap, int cell, bool keepGreen);
    void releaseTargetCell(Trap& trap, int cell, bool keepGreen);
    // plan/clock.cpp
    // Shown start times of the four shifts of a day, in seconds; index 0 unused.
    std::array<double, 5> shownStartSeconds(Trap& trap, int day);
    struct TickMarks;
    // The running day and shift in the headings, the separators and the marks.
    void showRunningShift(Trap& trap, const TickMarks& marks);
    void colourDayHeadings(Trap& trap, bool valid);
    void moveMark(Trap& trap, int mark, int shiftRow);
    void colourSeparators(Trap& trap, int currentCell);
    void colourShiftHeadings(Trap& trap, int currentShift);
    void showMarks(Trap& trap, bool valid);

    // ---- editing helpers (editing/selection.cpp) --------------------------------------
    void pressInPlanMode(Trap& trap, int16_t Index);
    // Reads the four presets of the plan; the text for the operator when one was not read.
    std::string loadPresets(Trap& trap);
    std::string presetFile(Trap& trap);
    void pressInParameterMode(Trap& trap, int16_t Index);
    void openInputMask(Trap& trap, int16_t Index, const PresetRecord& limits,
                       const char* variable);
    void toggleSwitch(Trap& trap, int cell);
    // Pseudo's value into the element named by selectedIndex, if Pseudo was loaded for it.
    // (editing/inputmask.cpp)
    void showEnteredValue(Trap& trap);
    // Background of the elements a parameter input edits: targets, or the time table.
    void paintParameterElements(Trap& trap, bool targets, int32_t colour);
};

}  // namespace corvel
