// The history panel (Verlauf): a past version of the plan from the audit
// trail, or a draft, loaded as pending edits. Each differing value goes in as the operator
// would enter it: a press on the grid, the keypad's value, the end of the
// input; the component's limits and levels apply, and nothing is sent before
// key 10.
#include <limits>

#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

Station::Handled Station::loadVersion(Panel& p, const json& body) {
    requireEvent(body, "Verlauf", "Laden");
    loadEntry(p, static_cast<int64_t>(wholeField(body, "entry", 1, std::numeric_limits<int32_t>::max())));
    return {};
}

void Station::loadEntry(Panel& p, int64_t entry) {
    authority_.require(p);
    if (p.inputOpen()) throw inputIsOpen();
    Corvel& c = p.component();
    if (c.parameterMode) refuse(409, code::disabled, "leave the parameter mode before loading a version");
    audit::PlanVersion version = trail_.versionToLoad(entry);
    if (version.machine != p.machine())
        refuse(409, code::badRequest,
               "entry " + std::to_string(entry) + " is of machine " + std::to_string(version.machine) +
                   "; this panel shows machine " + std::to_string(p.machine()));

    audit::Plan before = TrailRecorder::shownPlan(p);
    const LanguageTables& words = p.language;
    std::vector<std::string> notLoaded;
    auto enter = [&](const char* control, int cell, double value, const std::string& what) {
        dispatch(p, {{"control", control}, {"index", cell}, {"event", "MouseDown"}});
        if (!p.inputOpen()) {
            notLoaded.push_back(what + ": " + words.say("Station.plan.noInput"));
            return;
        }
        try {
            dispatch(p, {{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", value}});
        } catch (const Refused& r) {
            notLoaded.push_back(what + ": " + r.message);
        }
        if (storedFlag(c.Eingabemaske, Prop::Active, false))
            dispatch(p, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}});
    };
    auto attempt = [&](const std::string& what, const std::function<void()>& f) {
        try {
            f();
        } catch (const Refused& r) {
            notLoaded.push_back(what + ": " + r.message);
        }
    };
    for (int cell = 1; cell <= grid::cells; ++cell) {
        int i = cell - 1;
        auto label = [&](PlanField field) { return cellName(words, {cell, field}) + " "; };
        if (version.start[i])
            if (auto t = audit::parseStart(*version.start[i])) {
                audit::Plan shown = TrailRecorder::shownPlan(p);
                if (audit::formatStart(shown.start[i]) != *version.start[i]) {
                    std::string what = label(PlanField::Start) + *version.start[i];
                    attempt(what, [&] { enter("Stunden", cell, t->hour, what); });
                    attempt(what, [&] { enter("Minuten", cell, t->minute, what); });
                }
            }
        if (version.switches[i])
            if (auto on = audit::parseSwitch(*version.switches[i]); on && *on != c.shiftEnabled(i)) {
                std::string what = label(PlanField::Switch) + valueText(PlanField::Switch, *on ? 1 : 0, words);
                attempt(what, [&] { dispatch(p, {{"control", "Sollwert"}, {"index", cell}, {"event", "MouseDown"}}); });
                if (c.shiftEnabled(i) != *on) notLoaded.push_back(what + ": " + words.say("Station.plan.notSwitched"));
            }
        if (version.target[i])
            if (auto v = audit::parseNumber(*version.target[i])) {
                if (audit::formatNumber(TrailRecorder::shownPlan(p).target[i]) != *version.target[i]) {
                    std::string what = label(PlanField::Target) + *version.target[i];
                    attempt(what, [&] { enter("Ziel", cell, *v, what); });
                }
            }
    }
    trail_.versionLoaded(p, entry, before);
    if (!notLoaded.empty()) {
        std::string text = words.say("Station.plan.notLoaded");
        for (const auto& n : notLoaded) text += "\n" + n;
        p.dialogs.show(text);
    }
}

}  // namespace corvel::host
