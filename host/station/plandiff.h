// Where two plans of one machine differ, cell by cell, as an operator reads
// them: the one place behind the notice of a plan changed in the controller,
// the question before key 10 writes and the check after it. Values are
// compared as the grid shows them (the component's differingCells).
#pragma once

#include <compare>
#include <string>
#include <vector>

#include "host/station/texttables.h"
#include "machine/planvalues.h"
#include "platform/variant.h"

namespace corvel::host {

// The station's dialogs about the plan (Dialog::name).
inline constexpr const char* planChangedNotice = "planChanged";      // a notice
inline constexpr const char* writeConflictQuestion = "writeConflict";  // a question before key 10 writes
inline constexpr const char* draftNotice = "draft";                   // edits kept as a draft, to load again
inline constexpr const char* takeOverQuestion = "takeOver";           // take over another panel's authority?
inline constexpr const char* idleLogoutQuestion = "idleLogout";       // the countdown before an idle logout
inline constexpr const char* faultyPlanQuestion = "faultyPlan";       // key 10 on a plan the check finds fault with

const char* fieldName(PlanField f);  // "start", "switch", "target" (JSON, logs)

// A cell whose values read differently: the controller's and the panel's.
struct PlanDifference {
    PlanCell at;
    double controller = 0;
    double here = 0;
    bool operator==(const PlanDifference&) const = default;
};

// A cell the controller holds otherwise than the panel took it over, where key 10
// would write another value over it: the value taken over, the controller's and
// the grid's (the operator's, where the operator changed it too).
struct WriteConflict {
    PlanCell at;
    double before = 0;
    double controller = 0;
    double here = 0;
    bool operator==(const WriteConflict&) const = default;
};

// What the controller holds after key 10 wrote, read back and compared with the grid.
struct PlanReadBack {
    std::vector<PlanDifference> mismatches;  // controller vs grid
    std::string failure;                     // why it could not be read ("" when it was)
};

// A panel's plan against its controller's, as the plan writer keeps it.
struct PlanWatch {
    std::vector<PlanDifference> changedElsewhere;  // the controller's plan vs the take-over, at the last new data
    std::vector<PlanCell> notTaken;                // read back after the last write: what the controller did not take
    std::vector<WriteConflict> overwriteConfirmed;  // what the operator agreed to write over (the open question's)
    int writes = 0;                                 // plans the panel wrote with key 10
    int writtenCount = 0;                           // values the last of them changed
};

// The cells that read differently (differingCells), with both values.
std::vector<PlanDifference> planDifferences(const PlanValues& controller, const PlanValues& here);
// The cells changed in the controller since the take-over (`before`) that the
// grid (`here`) would write otherwise: the operator's own edits of them
// included, not those where the controller holds the operator's value already.
std::vector<WriteConflict> writeConflicts(const PlanValues& controller, const PlanValues& before,
                                          const PlanValues& here);

// The controller's plan from the ranges of the subscribed item in its order
// (start times, targets, switches), each 4 shifts x 7 days as the component takes
// them over; a range that is no array reads as zeros. Throws PlatformError for
// a range of another shape (fewer or more cells, other bounds) or a value that
// is no number.
PlanValues controllerPlan(const std::vector<Variant>& ranges);

// The name of a day (1 = Sunday) and of a shift (1 to 4) as the grid labels them, in
// the project's texts of the panel's language, else in the station's words.
std::string dayText(const LanguageTables& words, int day);
std::string shiftText(const LanguageTables& words, int shift);
// "Montag 2. Schicht Beginn": day and shift in the project's texts of the
// panel's language (as the grid labels them), then the field.
std::string cellName(const LanguageTables& words, PlanCell at);
// A value as the operator reads it: "14:00", "Ein" / "Aus", "1200".
std::string valueText(PlanField field, double value, const LanguageTables& words);
// "Montag 2. Schicht Beginn: Steuerung 14:00, hier 06:00".
std::string differenceLine(const LanguageTables& words, const PlanDifference& d);
std::vector<std::string> differenceLines(const LanguageTables& words, const std::vector<PlanDifference>& list);
// As differenceLine where the operator left the cell as it was taken over; for a cell
// changed by both "Montag 1. Schicht Beginn: geladen 06:00, Steuerung 07:00, hier 08:00".
std::vector<std::string> conflictLines(const LanguageTables& words, const std::vector<WriteConflict>& list);

}  // namespace corvel::host
