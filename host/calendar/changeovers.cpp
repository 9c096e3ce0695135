// The changeover at the start of a planned week. The timer wakes when the next
// one is due (or a minute later at the most: a clock that was set is noticed),
// the decision is the library's (calendar/changeover.h), the write the plan
// writer's. Everything the station knows only while it runs (tries at an
// unreachable controller, the end of a shift held) is kept here; what a week
// came to is in the store, and its alarm until a planner answers it or the
// week ends.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "calendar/changeover.h"
#include "calendar/refusal.h"
#include "host/calendar/calendar.h"
#include "host/calendar/calendar_json.h"
#include "host/plant/plant.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;
using namespace corvel::calendar;

namespace {

// The longest the timer sleeps: a clock that was set is noticed within it.
constexpr std::chrono::seconds longestSleep{60};

// The station's actor of a scheduled write: the planner who planned the week.
constexpr const char* stationActor = "calendar";

bool unreachableKind(const dataserver::FailureReason& r) {
    using Kind = dataserver::FailureReason::Kind;
    return r.kind == Kind::Timeout || r.kind == Kind::Unreachable || r.kind == Kind::Lost;
}

}  // namespace

void Calendar::arm() {
    const Instant now = station_.wallNow();
    // The next week's start: an alarm of this week ends there, and its changeover is looked at.
    nextDue_ = weekStart(weeksAfter(weekOf(localDayOf(now)), 1));
    for (const auto& [machine, due] : due_) nextDue_ = std::min(nextDue_, due.at);
    const auto wait = nextDue_ <= now ? std::chrono::seconds(0) : std::min<std::chrono::seconds>(nextDue_ - now, longestSleep);
    timer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(wait), [this] { check(); });
}

void Calendar::check() {
    CORVEL_REQUIRE_UI_THREAD(station_.loop_);
    if (station_.wallNow() < nextDue_) return arm();
    const Instant now = station_.wallNow();
    for (auto& [machine, due] : due_)
        if (due.at <= now) carryOut(machine, due);
    reschedule();
    station_.finish();
}

void Calendar::reschedule() {
    if (!store_) return;
    const Instant now = station_.wallNow();
    const Week current = weekOf(localDayOf(now));
    std::map<int, Due> next;
    try {
        const CalendarView view(store_->load(weeksAfter(current, -1), 3));
        for (int machine = 1; machine <= machineCount(); ++machine) {
            for (int i = -1; i <= 1; ++i) {
                const Week w = weeksAfter(current, i);
                const ResolvedWeek r = view.week(machine, w);
                const ChangeoverState state = r.changeover.state;
                if (!r.planned() || state == ChangeoverState::Written || state == ChangeoverState::Skipped) continue;
                if (state == ChangeoverState::Alarm) {
                    if (now >= weekStart(weeksAfter(w, 1))) {
                        settle(machine, w, ChangeoverState::Skipped, "", "the week ended with its alarm");
                        station_.trail_.changeover({stationActor, "", r.plannedBy, std::nullopt}, machine, "skipped",
                                                   plannerLine(r) + ": the week ended with its alarm unanswered");
                    } else if (!alarms_.count(machine) || alarms_[machine].week != w) {
                        alarms_[machine] = Alarm{w, r.changeover.reason, "", false};  // one of a former run
                        ++alarmsVersion_;
                    }
                    continue;
                }
                if (next.count(machine)) continue;  // an earlier week first
                Due d;
                if (auto known = due_.find(machine); known != due_.end() && known->second.week == w)
                    d = known->second;
                else
                    d.at = state == ChangeoverState::WrittenInPart ? now : weekStart(w);
                d.week = w;
                d.state = state;
                next[machine] = d;
            }
        }
    } catch (const CalendarRefused& e) {
        spdlog::error("the changeovers cannot be looked at: {}", e.what());
        next = due_;  // tried again at the next turn of the timer
    }
    due_ = std::move(next);
    arm();
}

void Calendar::settle(int machine, Week week, ChangeoverState state, const std::string& by, const std::string& note) {
    try {
        store_->recordChangeover(machine, week, Changeover{state, station_.wallNow(), by, note});
    } catch (const CalendarRefused& e) {
        spdlog::error("machine {}: the changeover of the week of {} cannot be recorded: {}", machine, weekText(week),
                      e.what());
    }
    if (auto a = alarms_.find(machine); a != alarms_.end() && a->second.week == week) {
        alarms_.erase(a);
        ++alarmsVersion_;
    }
}

void Calendar::raise(int machine, Week week, const std::string& reason, const std::string& detail, bool missed,
                     const audit::Actor& by, const std::string& planned) {
    spdlog::warn("machine {}: the week of {} is not written ({}{}){}", machine, weekText(week), reason,
                 detail.empty() ? "" : ": " + detail, missed ? ", missed while the station was stopped" : "");
    try {
        store_->recordChangeover(machine, week, Changeover{ChangeoverState::Alarm, station_.wallNow(), by.operatorName,
                                                           reason});
    } catch (const CalendarRefused& e) {
        spdlog::error("machine {}: the alarm of the week of {} cannot be recorded: {}", machine, weekText(week),
                      e.what());
    }
    alarms_[machine] = Alarm{week, reason, detail, missed};
    ++alarmsVersion_;
    station_.trail_.changeover(by, machine, "alarm",
                               planned + ": nothing written, " + reason + (detail.empty() ? "" : " (" + detail + ")") +
                                   (missed ? "; missed while the station was stopped, handled at its start" : ""));
}

std::string Calendar::plannerLine(const ResolvedWeek& r) const {
    std::string what = r.choice == ResolvedWeek::Choice::Edited      ? "edited for the week"
                       : r.choice == ResolvedWeek::Choice::Continued ? "continuing the week of " + weekText(r.continuedFrom)
                                                                     : "template \"" + r.templateName + "\"";
    return "week of " + weekText(r.week) + " (" + what + ") planned by " + r.plannedBy + " at " + localIso(r.plannedAt);
}

void Calendar::carryOut(int machine, Due& due) {
    const Instant now = station_.wallNow();
    std::optional<CalendarView> view;
    try {
        view.emplace(store_->load(due.week, 1));
    } catch (const CalendarRefused& e) {
        spdlog::error("machine {}: the week of {} cannot be read: {}", machine, weekText(due.week), e.what());
        due.at = now + longestSleep;
        return;
    }
    const ResolvedWeek r = view->week(machine, due.week);
    if (!r.planned()) return;  // planned unchanged meanwhile
    const std::string topic = station_.topicOfMachine(machine);
    std::optional<PlanWriter::ControllerRead> read;
    std::string unreadable;
    try {
        read = station_.writer_.readController(topic, machine);
    } catch (const std::exception& e) {
        unreadable = e.what();
    }
    std::optional<KnownPlan> known;
    try {
        known = store_->controllerPlan(machine);
    } catch (const CalendarRefused& e) {
        spdlog::error("{}", e.what());
    }
    ChangeoverInput in;
    in.week = due.week;
    in.planned = r.plan ? &*r.plan : nullptr;
    in.now = now;
    if (read) {
        in.controller = read->plan;
        in.running = runningShift(read->plan, now);
    }
    // Without a plan known from before (a calendar begun just now) the controller's is the one known.
    in.lastKnown = known ? known->plan : read ? read->plan : PlanValues{};
    Panel* holder = station_.authority_.holder(machine);
    in.pendingEditsAtPanel = holder && holder->changesPending();
    in.failedAttempts = due.failedAttempts;
    in.writeNow = due.writeNow;
    in.stationStarted = started_;
    const ChangeoverDecision d = decideChangeover(in);

    const audit::Actor by = due.writeNow ? due.actor : audit::Actor{stationActor, "", r.plannedBy, std::nullopt};
    const std::string planned = plannerLine(r);
    const std::string missed = d.missed ? "; missed while the station was stopped, handled at its start" : "";
    switch (d.action) {
        case ChangeoverAction::NotDue:
            due.at = d.at;
            return;
        case ChangeoverAction::Lapsed:
            settle(machine, due.week, ChangeoverState::Skipped, "", "the week ended before it could be written");
            station_.trail_.changeover(by, machine, "skipped", planned + ": the week ended before it could be written");
            return;
        case ChangeoverAction::Retry:
            ++due.failedAttempts;
            due.at = d.at;
            spdlog::warn("machine {}: the controller is not reachable for the week of {} ({}); next try at {}", machine,
                         weekText(due.week), unreadable, localIso(d.at));
            return;
        case ChangeoverAction::Alarm:
            raise(machine, due.week, reasonCode(d.reason), d.reason == AlarmReason::Unreachable ? unreadable : "",
                  d.missed, by, planned);
            return;
        case ChangeoverAction::AlreadyInPlace:
            planWritten(machine, read->plan);
            settle(machine, due.week, ChangeoverState::Written, by.operatorName, "the controller held the plan already");
            station_.trail_.changeover(by, machine, "written", planned + ": the controller held the plan already" + missed);
            return;
        case ChangeoverAction::WriteAll:
        case ChangeoverAction::WriteExceptRunning:
            break;
    }
    const bool inPart = d.action == ChangeoverAction::WriteExceptRunning;
    const std::string held = inPart ? "; the running shift (cell " + std::to_string(d.heldCell) +
                                          ") keeps its cells until it ends at " + localIso(d.at)
                                    : "";
    const auto done = [&](ChangeoverState state, int64_t intent) {
        settle(machine, due.week, state, by.operatorName, inPart ? "the rest when the shift ends at " + localIso(d.at) : "");
        station_.trail_.changeover(by, machine, stateName(state), planned + ": written" + held + missed,
                                   intent ? std::optional<int64_t>(intent) : std::nullopt);
        spdlog::info("machine {}: the week of {} {}{}{}", machine, weekText(due.week),
                     inPart ? "written but for the running shift" : "written", held, missed);
        if (inPart) {
            due.at = d.at;
            due.state = state;
        }
    };
    if (d.write == read->plan)  // what goes out now is in place already
        return done(inPart ? ChangeoverState::WrittenInPart : ChangeoverState::Written, 0);
    PlanWriter::ScheduledWrite w{machine, topic, by, *read, d.write};
    const PlanWriter::Scheduled out = station_.writer_.writeScheduled(w);
    using Result = PlanWriter::Scheduled::Result;
    switch (out.result) {
        case Result::Written:
            planWritten(machine, out.controller.value_or(d.write));
            done(inPart ? ChangeoverState::WrittenInPart : ChangeoverState::Written, out.intent);
            station_.showNewPlan(machine, nullptr);
            return;
        case Result::Changed:
            due.at = now;  // decided again at once: changed elsewhere
            return;
        case Result::Failed:
            if (out.failure && unreachableKind(*out.failure)) {
                ++due.failedAttempts;
                due.at = now + retryPause(due.failedAttempts);
                return;
            }
            raise(machine, due.week, "write-failed", out.reason, d.missed, by, planned);
            return;
        case Result::TrailRefused:
            raise(machine, due.week, "audit", out.reason, d.missed, by, planned);
            return;
    }
}

void Calendar::planWritten(int machine, const PlanValues& plan) {
    if (!store_) return;
    try {
        store_->rememberControllerPlan(machine, plan);
    } catch (const CalendarRefused& e) {
        spdlog::error("machine {}: the plan written cannot be kept for the calendar: {}", machine, e.what());
    }
}

// ---- the alarm, shown -------------------------------------------------------------------

std::string Calendar::alarmText(const Alarm& a, const LanguageTables& words) const {
    std::string text = words.say("Station.calendar.alarm", {{"week", dateWords(a.week.sunday, words)},
                                                            {"reason", words.say("Station.calendar.reason." + a.reason)}});
    if (!a.detail.empty()) text += " (" + a.detail + ")";
    if (a.missed) text += " " + words.say("Station.calendar.missed");
    return text;
}

void Calendar::showAlarm(Panel& p) {
    const int machine = p.planning ? 0 : p.machine();
    const int level = p.accessLevel();
    const uint64_t language = p.language.textsVersion().value_or(0);
    Panel::Sent& s = p.sent;
    if (s.alarms == alarmsVersion_ && s.alarmsMachine == machine && s.alarmsLevel == level &&
        s.alarmsLanguage == language)
        return;
    s.alarms = alarmsVersion_;
    s.alarmsMachine = machine;
    s.alarmsLevel = level;
    s.alarmsLanguage = language;
    auto it = alarms_.find(machine);
    if (it == alarms_.end()) return p.dialogs.withdraw(changeoverAlarmNotice);
    const LanguageTables& words = p.language;
    std::vector<std::string> lines{words.say("Station.calendar.todo." + it->second.reason)};
    std::vector<DialogAnswer> answers;
    if (level >= planningLevel())
        answers = {{"writeNow", words.say("Station.calendar.writeNow")}, {"skip", words.say("Station.calendar.skip")}};
    else
        lines.push_back(words.say("Station.calendar.plannerOnly", {{"level", std::to_string(planningLevel())}}));
    p.dialogs.notify(changeoverAlarmNotice, alarmText(it->second, words), std::move(lines), std::move(answers));
}

json Calendar::plantEntry(int machine) {
    const LanguageTables& words = station_.fallbackLanguage_;
    auto inEvery = [&](auto&& say) {
        json text = json::object();
        for (const std::string& language : words.languages()) text[language] = say(words.in(language));
        return text;
    };
    if (auto a = alarms_.find(machine); a != alarms_.end())
        return {{"week", weekText(a->second.week)},
                {"state", "alarm"},
                {"reason", a->second.reason},
                {"missed", a->second.missed},
                {"text", inEvery([&](const LanguageTables& w) { return alarmText(a->second, w); })}};
    auto d = due_.find(machine);
    if (d == due_.end()) return nullptr;
    const Due& due = d->second;
    const bool inPart = due.state == ChangeoverState::WrittenInPart;
    if (!inPart && due.failedAttempts == 0) return nullptr;
    const char* key = inPart ? "Station.calendar.inPart" : "Station.calendar.retrying";
    return {{"week", weekText(due.week)},
            {"state", inPart ? "written-in-part" : "retrying"},
            {"reason", inPart ? "" : "unreachable"},
            {"missed", false},
            {"text", inEvery([&](const LanguageTables& w) {
                 return w.say(key, {{"week", dateWords(due.week.sunday, w)}, {"time", localIso(due.at).substr(11, 5)}});
             })}};
}

// ---- a planner's answer -------------------------------------------------------------------

Reply Calendar::answerAlarm(Panel& p, int machine, const std::string& weekName, const std::string& action) {
    requirePlanner(p);
    Week week;
    try {
        week = parseWeek(weekName);
    } catch (const CalendarRefused& e) {
        throw calendarRefusal(e);
    }
    auto it = alarms_.find(machine);
    if (it == alarms_.end() || it->second.week != week)
        refuse(409, code::disabled,
               "machine " + std::to_string(machine) + " has no alarm for the week of " + weekText(week));
    if (action != "write-now" && action != "skip")
        refuse(400, code::badRequest, "\"action\" is \"write-now\" or \"skip\", not \"" + action + "\"");
    const audit::Actor who = station_.trail_.actor(p);
    std::string planned = "week of " + weekText(week);
    try {
        planned = plannerLine(CalendarView(store_->load(week, 1)).week(machine, week));
    } catch (const CalendarRefused& e) {
        throw calendarRefusal(e);
    }
    spdlog::info("machine {}: {} chose to {} the week of {}", machine, p.displayName(),
                 action == "skip" ? "skip" : "write now", weekText(week));
    if (action == "skip") {
        settle(machine, week, ChangeoverState::Skipped, p.displayName(), "skipped at the alarm");
        station_.trail_.changeover(who, machine, "skipped", planned + ": skipped at its alarm (" + it->second.reason + ")");
    } else {
        settle(machine, week, ChangeoverState::Planned, p.displayName(), "to be written now");
        Due& due = due_[machine];
        due = Due{};
        due.week = week;
        due.at = station_.wallNow();
        due.writeNow = true;
        due.actor = who;
        carryOut(machine, due);
    }
    reschedule();
    json entry = plantEntry(machine);
    return {200, {{"ok", true}, {"machine", machine}, {"week", weekText(week)}, {"changeover", entry}}};
}

void Calendar::answerNotice(Panel& p, const std::string& answer) {
    auto it = alarms_.find(p.machine());
    if (it == alarms_.end()) refuse(409, code::disabled, "the alarm has been answered already");
    Reply r = answerAlarm(p, p.machine(), weekText(it->second.week), answer == "writeNow" ? "write-now" : "skip");
    (void)r;
}

}  // namespace corvel::host
