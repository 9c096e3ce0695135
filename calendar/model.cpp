#include "calendar/model.h"

namespace corvel::calendar {

const char* stateName(ChangeoverState s) {
    switch (s) {
        case ChangeoverState::Planned:
            return "planned";
        case ChangeoverState::WrittenInPart:
            return "written-in-part";
        case ChangeoverState::Written:
            return "written";
        case ChangeoverState::Alarm:
            return "alarm";
        case ChangeoverState::Skipped:
            return "skipped";
    }
    return "planned";
}

std::optional<ChangeoverState> stateNamed(std::string_view name) {
    for (auto s : {ChangeoverState::Planned, ChangeoverState::WrittenInPart, ChangeoverState::Written,
                   ChangeoverState::Alarm, ChangeoverState::Skipped})
        if (name == stateName(s)) return s;
    return std::nullopt;
}

const char* ruleName(DayRule::Kind k) {
    switch (k) {
        case DayRule::Kind::Off:
            return "off";
        case DayRule::Kind::LikeTemplateDay:
            return "like-template-day";
        case DayRule::Kind::AsPlanned:
            return "as-planned";
    }
    return "off";
}

std::optional<DayRule::Kind> ruleNamed(std::string_view name) {
    for (auto k : {DayRule::Kind::Off, DayRule::Kind::LikeTemplateDay, DayRule::Kind::AsPlanned})
        if (name == ruleName(k)) return k;
    return std::nullopt;
}

}  // namespace corvel::calendar
