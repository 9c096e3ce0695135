// Where two plans of one machine differ, cell by cell, as an operator reads
// them: the one place behind the notice of a plan changed in the controller,
// the question before key 10 writes and the check after it. Values are
// compared as the grid shows them (hh:mm, on/off, the target's text), so a
// difference the operator could not see on the screen is none.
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
inline constexpr const char* faultyPlanQuestion = "faultyPlan";  // key 10 on a plan the check finds fault with

enum class PlanField { Start, Switch, Target };
const char* fieldName(PlanField f);  // "start", "switch", "target" (JSON, logs)

// One value of the plan: a cell 1 to 28 and its field.
struct PlanCell {
    int cell = 0;
    PlanField field = PlanField::Start;
    auto operator<=>(const PlanCell&) const = default;
};

// A cell whose values read differently: the controller's and the panel's.
struct PlanDifference {
    PlanCell at;
    double controller = 0;
    double here = 0;
    bool operator==(const PlanDifference&) const = default;
};

double valueAt(const PlanValues& plan, PlanCell at);
// The cells that read differently, by field (start, switch, target), then cell.
std::vector<PlanDifference> planDifferences(const PlanValues& controller, const PlanValues& here);
// Only the differences at cells where `before` and `now` read alike: what the
// operator did not change since the take-over.
std::vector<PlanDifference> untouchedBy(const std::vector<PlanDifference>& differences, const PlanValues& before,
                                        const PlanValues& now);

// The controller's plan from the ranges of the subscribed item in its order
// (start times, targets, switches), each shifts x days as the component takes
// them over; a range that is no array reads as zeros. Throws PlatformError for
// a range of another shape or a value that is no number.
PlanValues controllerPlan(const std::vector<Variant>& ranges);

// The project's name of a day (1 = Sunday) and of a shift (1 to 4) in the
// panel's language, as the grid labels them.
std::string dayText(const LanguageTables& language, int day);
std::string shiftText(const LanguageTables& language, int shift);
// "Montag 2. Schicht Beginn": day and shift in the project's texts of the
// panel's language (as the grid labels them), then the field.
std::string cellName(const LanguageTables& language, PlanCell at);
// A value as the operator reads it: "14:00", "Ein" / "Aus", "1200".
std::string valueText(PlanField field, double value, const std::string& language);
// "Montag 2. Schicht Beginn: Steuerung 14:00, hier 06:00".
std::string differenceLine(const LanguageTables& language, const PlanDifference& d);
std::vector<std::string> differenceLines(const LanguageTables& language, const std::vector<PlanDifference>& list);

// The station's own sentences around the plan differences, in German, or in
// English for "en": planChanged, reload, writeConflict, writeAnyway, cancel,
// notWritten, readBackMismatch, readBackFailed; the plan check's fault in words
// (faultStartsBefore …, adviceOrder …) and the question before a faulty plan is
// written (faultyPlan).
std::string planText(const char* key, const std::string& language);
// A text with {0}, {1} … filled in.
std::string filledText(std::string text, const std::vector<std::string>& args);

}  // namespace corvel::host
