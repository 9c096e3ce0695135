#include "host/calendar/calendar.h"

#include <filesystem>

#include <spdlog/spdlog.h>

#include "calendar/refusal.h"
#include "dataserver/embedded.h"
#include "dataserver/table.h"
#include "host/calendar/calendar_opening.h"
#include "host/plant/plant.h"
#include "host/station/station.h"
#include "machine/items.h"
#include "pgstore/settings.h"

namespace corvel::host {

namespace fs = std::filesystem;

Refused calendarRefusal(const calendar::CalendarRefused& r) {
    using calendar::Refusal;
    switch (r.why()) {
        case Refusal::BadValue:
            return {400, code::badRequest, r.what()};
        case Refusal::UnknownRegion:
            return {404, code::unknownRegion, r.what()};
        case Refusal::UnknownTemplate:
            return {404, code::unknownTemplate, r.what()};
        case Refusal::UnknownEntry:
            return {404, code::notFound, r.what()};
        case Refusal::Overlap:
            return {409, code::overlap, r.what()};
        case Refusal::InUse:
            return {409, code::inUse, r.what()};
        case Refusal::Closed:
            return {409, code::closed, r.what()};
        case Refusal::BadFile:
            return {422, code::badFile, r.what()};
        case Refusal::Unavailable:
            break;
    }
    return {503, code::calendarUnavailable, r.what()};
}

// ---- the scratch table of a planning component ----------------------------------------

PlanningSession::PlanningSession() = default;

// Its component ended first (the panel's); the table's file goes with it.
PlanningSession::~PlanningSession() {
    servers.reset();
    table.reset();
    std::error_code ec;
    if (!file.empty()) fs::remove(file, ec);
}

void PlanningSession::hold(const std::string& topic, int16_t machine, const PlanValues& plan) {
    table->setCells(releaseFlagItem(topic), {Variant(1.0)});
    for (const BlockWrite& b : planWrites(topic, machine, plan)) table->setCells(b.item, b.values.array().items);
}

// ---- the part ----------------------------------------------------------------------------

Calendar::Calendar(Station& station) : station_(station) { timer_ = station.loop_.makeTimer(); }

Calendar::~Calendar() { stop(); }

void Calendar::start() {
    if (store_) return;
    const Project& project = station_.project_;
    store_ = openCalendarStore(project, [this] { return station_.wallNow(); });
    started_ = station_.wallNow();
    // Scratch tables a former run left behind.
    std::error_code ec;
    fs::remove_all(project.root / project.settings.ocxName / "planning", ec);
    try {
        store_->settings();  // opens it: a store that cannot be used says so now
        if (pgstore::isPostgres(project.settings.store))
            spdlog::info("calendar on the plant's store as station {}", stationName(project.settings));
        else
            spdlog::info("calendar {}", calendarFile(project).string());
    } catch (const calendar::CalendarRefused& e) {
        spdlog::error("{}", e.what());
    }
    // At the loop's first turn: a controller that does not answer holds up no start.
    station_.loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) reschedule();
    });
}

void Calendar::stop() {
    if (timer_) timer_->cancel();
    if (checker_) checker_->destroy();
    checker_.reset();
}

std::string Calendar::problem() const { return store_ ? store_->problem() : ""; }

int Calendar::planningLevel() const { return station_.project_.settings.planningLevel; }

int Calendar::machineCount() const { return station_.plant_->machineCount(); }

std::string Calendar::machineName(int machine) const {
    const Variant v = station_.variable(hostvar::machineName(machine));
    try {
        if (!v.isEmpty() && !v.isNull() && !v.isArray()) return v.toString();
    } catch (const std::exception&) {
    }
    return "";
}

std::unique_ptr<PlanningSession> Calendar::session(const std::string& name) {
    const Project& project = station_.project_;
    const fs::path folder = project.root / project.settings.ocxName / "planning";
    fs::create_directories(folder);
    auto s = std::make_unique<PlanningSession>();
    s->file = (folder / (name + ".json")).string();
    std::error_code ec;
    fs::remove(s->file, ec);
    UiLoop& loop = station_.loop_;
    s->table = std::make_shared<dataserver::ControllerTable>(s->file, [&loop](std::function<void()> job) {
        loop.post(std::move(job));
    });
    s->servers = std::make_unique<dataserver::EmbeddedDataServerFactory>(s->table);
    return s;
}

}  // namespace corvel::host
