// The plan writer: a panel's plan against its controller's. With time input
// allowed a component keeps its first take-over, so a plan changed in the
// controller (by the machine, by another station) would stay unseen and the
// next write would put the old values back. The writer therefore compares at
// every new-data notification (a notice naming the cells; "Neu laden"
// re-creates the component), before key 10 writes (a question listing what
// would be written over) and after it (a message, and marks on what the
// controller did not take). Key 10 goes: the trail can be written, a plan the
// check finds fault with asked about, the
// controller's plan compared, the component's own write, the read-back; the
// trail recorder has the intent before the first request goes out.
// UI thread only (the station checks its callers).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dataserver/links.h"
#include "host/station/dialogs.h"
#include "host/station/metrics.h"
#include "host/station/panel.h"
#include "host/station/plandiff.h"
#include "host/threads/busy.h"
#include "host/trail/trail_recorder.h"

namespace corvel::host {

class PlanWriter {
public:
    // links: the controllers' current values, nullptr for data servers without them
    // (then key 10 writes nothing: the controller cannot be read first).
    PlanWriter(dataserver::ControllerLinks* links, Busy& busy, TrailRecorder& trail, Metrics& metrics)
        : links_(links), busy_(busy), trail_(trail), metrics_(metrics) {}

    // Told of each event of a machine's plan, for the plant's broker: a key-10 write
    // that went or failed (TrailRecorder::writeEvent), a change made elsewhere.
    using Report = std::function<void(int machine, nlohmann::json event)>;
    void setReport(Report report) { report_ = std::move(report); }

    // ---- the notice ----------------------------------------------------------------------
    // After the component handled new data of its subscription: what the controller
    // holds otherwise than the panel took over (recorded in the trail once per change).
    void planArrived(Panel& p, DataServer& subscription);
    // Shows, updates or withdraws the panel's notice of a plan changed in the controller.
    void showNotice(Panel& p);

    // ---- key 10 ----------------------------------------------------------------------------
    enum class Outcome {
        Written,     // the component wrote every block; the read-back followed
        NotWritten,  // a block failed (the changes stay pending, the component's message says so),
                     // the operator cancelled, or nothing was pending
        Asked,       // the plan has faults, or the controller changed what would be written over: a question is open
        NotRead,     // the controller's plan could not be read first: nothing written, a message says why
    };
    // Key 10 with changes to write. Refuses (Refused) before anything is read or sent
    // while a required trail cannot be written.
    Outcome write(Panel& p);
    // The operator's answer to a question before the write (faultyPlan or writeConflict:
    // "write" or "cancel"; the station checked the authority): closes it, and writes what is
    // still pending, compared with the controller's plan first.
    Outcome answer(Panel& p, const Dialog& question, const std::string& answer);
    // The last step of key 10: the cells the controller did not take as written stay
    // marked until the next write or reload, with a message.
    PlanReadBack readBack(Panel& p);
    // The marks of what the controller did not take, as the screen has them ("marked").
    static nlohmann::json marked(const Panel& p);
    // Called with what the controller holds after a write of key 10 was read back.
    void setPlanRead(std::function<void(int machine, const PlanValues&)> f) { planRead_ = std::move(f); }

    // ---- a write of the station's own --------------------------------------------------------
    // What the controller of a machine holds now: its three blocks as read (start times,
    // targets, switches, each an array as the data server gives it) and the plan they make.
    // Throws what the data server throws (DataServerError, PlatformError).
    struct ControllerRead {
        std::vector<Variant> blocks;
        PlanValues plan;
    };
    ControllerRead readController(const std::string& topic, int machine);
    // A planned week's changeover, written through key 10's steps without a panel's grid:
    // the trail first, each block only while the controller still holds it as `before`
    // read it (compare and write in one call of its queue), then the read-back.
    struct ScheduledWrite {
        int machine = 0;
        std::string topic;
        audit::Actor actor;     // who the trail names: the planner of the week, or who wrote now
        ControllerRead before;  // what the controller held when it was decided
        PlanValues plan;        // what it is to hold
    };
    struct Scheduled {
        enum class Result {
            Written,       // every block written; the read-back followed
            Changed,       // the controller's plan changed since it was read: the rest not written
            Failed,        // a data-server call failed (`failure`); what went before stays written
            TrailRefused,  // the trail is required and cannot be written: nothing sent
        };
        Result result = Result::Written;
        std::optional<dataserver::FailureReason> failure;
        std::string reason;        // one sentence for the log and the alarm
        PlanReadBack readBack;     // Written: the controller vs the plan
        std::optional<PlanValues> controller;  // Written: what it holds now, as read back
        int64_t intent = 0;        // the trail's intent row (0: not audited)
    };
    Scheduled writeScheduled(const ScheduledWrite& w);

private:
    // The controller's plan now: the ranges of the subscribed item as read (times,
    // targets, switches).
    std::vector<Variant> controllerRanges(Panel& p);
    // True when the plan check finds fault with the plan: the question before the write is open.
    bool askIfFaulty(Panel& p);
    // Outcome::Asked or NotRead, or none when the write may go ahead against what the
    // controller holds (`agreed`: the compare's read).
    std::optional<Outcome> compare(Panel& p, std::vector<Variant>& agreed);
    // Outcome::Asked when the controller holds, where key 10 would write, what the
    // operator has not agreed to write over; none when the write may go ahead. `more`:
    // lines after the cells' (what is written already).
    std::optional<Outcome> ask(Panel& p, const PlanValues& controller, const std::vector<std::string>& more,
                               bool always);
    // The component's own write, each block compared with `agreed` right before it
    // goes out; then the read-back. retries: how often a write stopped by a change that
    // went away again is started anew.
    Outcome componentWrite(Panel& p, const std::vector<Variant>& agreed, int retries = 1);
    // A block changed in the controller between the compare and its write: what went
    // out before it stays written and is said so, nothing after it was sent.
    Outcome afterStop(Panel& p, const std::vector<PlanField>& written, int retries);

    dataserver::ControllerLinks* links_;
    Busy& busy_;
    TrailRecorder& trail_;
    Metrics& metrics_;
    std::function<void(int, const PlanValues&)> planRead_;
    Report report_;
};

}  // namespace corvel::host
