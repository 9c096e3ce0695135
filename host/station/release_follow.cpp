// The controller's release flag, followed. A component takes the flag once, at
// its creation, and paints its input black or grey by it; the controller may
// take the release back (or give it) while a panel is open. The station reads
// the flag from the topic's shared poll (release_flags.h), so that a creation
// never waits on a controller for it, and applies every change to each
// component of the topic as its creation would have: the member, then the
// component's own painting of its input. The component takes no press on a
// value it paints grey; key 10 needs the release too.
#include <spdlog/spdlog.h>

#include "host/plant/plant.h"
#include "host/station/station.h"
#include "machine/items.h"

namespace corvel::host {

namespace {

// The value labels a plan edit paints green (changed, not yet written).
constexpr const char* valueLabels[] = {"Stunden", "Minuten", "Ziel"};

std::vector<std::pair<std::string, int>> greenValues(Corvel& c) {
    std::vector<std::pair<std::string, int>> green;
    for (const char* name : valueLabels)
        for (int cell = 1; cell <= grid::cells; ++cell)
            if (numberOf(stored(c.screen().find(name, cell), Prop::ForeColor), 0) == colour::Green)
                green.emplace_back(name, cell);
    return green;
}

bool released(const ReleaseFlags::Flag& flag) {
    try {
        return releasesInput(flag.value);
    } catch (const std::exception&) {
        return false;  // no number: no release, as the creation takes it
    }
}

}  // namespace

void Station::releaseChanged(const std::string& topic) {
    const ReleaseFlags::Flag& flag = releaseFlags_->flag(topic);
    auto follow = [&](Panel& p) {
        if (p.running() && p.component().dcsTopic == topic) followRelease(p, flag);
    };
    for (Panel& panel : panels_) follow(panel);
    plant_->forEachInstance(follow);
}

void Station::followRelease(Panel& p, const ReleaseFlags::Flag& flag) {
    Corvel& c = p.component();
    const bool created = std::exchange(p.releasePending, false);
    if (flag.state == ReleaseFlags::Flag::State::Failed) {
        // The flag could not be read: a creation waiting for it says so, as it would
        // have; a running component keeps what it knew (its plan fails on the same link).
        if (created) showCreationFailure(p, flag.failure);
        return;
    }
    if (flag.state != ReleaseFlags::Flag::State::Known) return;
    const bool now = released(flag);
    if (now == c.controllerInputEnabled) return;
    if (!now) p.greenWhileLocked = greenValues(c);
    c.controllerInputEnabled = now;
    spdlog::info("panel {}: the controller {} input on machine {}", p.number, now ? "releases" : "no longer releases",
                 c.currentMachine);
    p.run("EingabeDarstellen", [&] { c.EingabeDarstellen(true); });
    if (!now) return;
    // Grey took the marks of the changes still pending: they come back with the release.
    if (p.changesPending())
        for (const auto& [name, cell] : p.greenWhileLocked) c.screen().find(name, cell).setForeColor(colour::Green);
    p.greenWhileLocked.clear();
}

// The message the creation shows when its read of the flag fails, with the reason.
void Station::showCreationFailure(Panel& p, const std::exception_ptr& failure) {
    p.run("UserControl_Initialize", [&] {
        try {
            std::rethrow_exception(failure);
        } catch (const dataserver::DataServerError& e) {
            logDataServerFailure(e);
            p.failure = e.reason();
        } catch (const std::exception&) {
        }
        module_->showDataServerMessage();
    });
}

void Station::logDataServerFailure(const dataserver::DataServerError& e) {
    if (module_)
        module_->ErrMessage(static_cast<double>(e.number()), e.description(), e.source(),
                            "DataServer." + e.reason().operation);
}

}  // namespace corvel::host
