// The footer bar: the component's keys, and what the station adds to them:
// key 10 with changes to write goes to the plan writer (compare, write, read
// back), key 3 opens the login, key 9 switches the machine, key 11 leaves for
// the start page while it is not the discard key.
#include <spdlog/spdlog.h>

#include "host/calendar/calendar.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

namespace {
using footer::acceptKey;
using footer::loginKey;
using footer::parameterModeKey;
constexpr int machineKey = footer::nextMachineKey;
constexpr int exitKey = footer::discardKey;  // the discard key while the confirm keys are armed
constexpr const char* machineCountVariable = hostvar::machineCount;
}  // namespace

Station::Handled Station::footerKey(Panel& p, const json& body) {
    requireEvent(body, "Fußzeile", "TasteClick");
    int key = static_cast<int>(wholeField(body, "key", 1, footer::keyCount));
    Corvel& c = p.component();
    // Another machine and a login build the screen anew: with changes pending or an input open
    // that is the reason, whether the component dimmed the key meanwhile or not, and a login is
    // refused before its PIN is typed.
    bool switchesMachine = key == machineKey && numberOf(variable(machineCountVariable), 0) > 1;
    if (switchesMachine || key == loginKey) requireNoEditInProgress(p);
    if (!storedFlag(c.Fußzeile, Prop::KeyEnabled, false, key))
        refuse(409, code::disabled, "footer key " + std::to_string(key) + " is disabled");
    // Key 11 is the discard key only while the confirm keys are armed; the
    // handler may disarm them, so the state before the press decides.
    bool confirming = c.confirmKeysActive;
    if (key == parameterModeKey || key == acceptKey || (key == exitKey && confirming)) authority_.require(p);
    // A planning component plans one machine's week on a table of its own: key 10 stores
    // into the calendar, key 11 leaves for the calendar's page, no machine or parameter mode.
    if (p.planning) {
        if (key == parameterModeKey || switchesMachine)
            refuse(409, code::disabled, "footer key " + std::to_string(key) + " is not for planning; leave the planning first");
        if (key == acceptKey && c.changesPending && c.planValid()) {
            calendar_->storePlanning(p);
            return {};
        }
        if (key == exitKey && !confirming) {
            calendar_->leavePlanning(p, "planning ended");
            send(p, {{"type", "navigate"}, {"url", "/calendar"}});
            return {};
        }
    }
    // Key 10 with changes to write: nothing changed in the controller since the
    // take-over is written over unasked, and what is written is read back.
    if (key == acceptKey && c.changesPending && c.planValid())
        return {writer_.write(p) == PlanWriter::Outcome::Written};
    bool pending = p.changesPending();
    // Key 11 discarding: the trail gets the cells thrown away.
    bool discards = key == exitKey && confirming;
    audit::Plan shown;
    if (discards) shown = TrailRecorder::shownPlan(p);
    p.run("Fußzeile_TasteClick", [&] { c.Fußzeile_TasteClick(static_cast<int16_t>(key)); });
    if (discards) trail_.edit(p, "discard", shown);
    bool wrote = key == acceptKey && pending && !p.changesPending();
    if (key == acceptKey && pending) metrics_.planWritten(wrote);  // a failed write leaves them pending
    if (key == loginKey) p.dialogs.openLogin();
    if (switchesMachine) switchMachine(p);
    if (key == exitKey && !confirming) navigate(p);
    return {wrote};
}

void Station::switchMachine(Panel& p) {
    int count = static_cast<int>(numberOf(variable(machineCountVariable), 1));
    int current = p.machine();
    int next = current >= 1 && current < count ? current + 1 : 1;
    p.own[machineVariable] = Variant(static_cast<int16_t>(next));
    recreate(p, "machine " + std::to_string(next));
}

void Station::navigate(Panel& p) {
    ++p.navigations;
    spdlog::info("panel {}: operator leaves for the start page {}", p.number, project_.settings.startPage);
    send(p, {{"type", "navigate"}, {"url", project_.settings.startPage}});
}

}  // namespace corvel::host
