// The trail recorder: the audit trail of what the panels do (docs/audit.md), in
// the store next to the component's files, <project>/<ocxName>/audit.sqlite, or on
// the plant's PostgreSQL store when the settings name one (docs/several-stations.md).
// Each row names the panel, its browser's address, the operator and level:
// logins, the operating authority, key 10 (its intent on the disk before the
// first request goes out, a row per block, the read-back), discards, fills,
// parameters, versions loaded and plan changes the controller got elsewhere.
// It keeps the notice of a write that was cut off, keeps the edits a panel had
// to leave unwritten as a draft, and answers the history the page and other
// programs read. A trail that cannot be written is logged when
// the reason changes and shown once until it works again; it stops nothing
// but key 10, and that only where the trail is required (auditRequired).
// UI thread only (the station checks its callers); exports run on workers of
// their own (at most four at once), from a store of their own opened for reading,
// and are sent as they are made.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit/postgres_trail.h"
#include "audit/store.h"
#include "host/project/project.h"
#include "host/station/panel_set.h"
#include "host/station/plandiff.h"
#include "machine/planvalues.h"
#include "host/station/request.h"
#include "host/threads/uiloop.h"
#include "host/threads/workers.h"

namespace corvel::host {

class ChunkQueue;

class TrailRecorder {
public:
    using Done = std::function<void(Reply)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    // Marks the caller's wait for the plant's store while what it returns is held.
    using Waiting = std::function<std::shared_ptr<void>(const std::string& what)>;
    // failuresShownOn: the panels, whose local one shows a failure that belongs to none;
    // rowWritten: called for each row the store commits (the metrics count them).
    TrailRecorder(const Project& project, std::shared_ptr<pgstore::Connection> sharedStore, UiLoop& loop, PanelSet& failuresShownOn,
                  std::function<void()> rowWritten = nullptr, Waiting waiting = nullptr);
    ~TrailRecorder();
    TrailRecorder(const TrailRecorder&) = delete;
    TrailRecorder& operator=(const TrailRecorder&) = delete;

    // Opens the store (once) and takes over the notices of writes a former run left unfinished.
    void open();
    // The store, or nullptr before open().
    audit::AuditStore* store() { return store_.get(); }
    // Measurements set a station without its trail beside one with it: from here
    // on nothing is recorded. Never called by corvel-hmi.
    void closeForMeasurement() { store_.reset(); }

    // ---- what operators do --------------------------------------------------------------
    void login(Panel& p);
    void logout(Panel& p);
    void automaticLogout(Panel& p, const std::string& why);
    // A wrong PIN at the panel, by whoever typed it; lockedSeconds > 0 when it locked the panel.
    void wrongPin(Panel& p, int lockedSeconds);
    void authorityTaken(Panel& p, int machine);
    void authorityReturned(Panel& p, int machine, const std::string& why);
    // The plan the panel's grid shows, as key 10 would write it (a grid whose text
    // does not convert gives the taken-over values).
    static audit::Plan shownPlan(Panel& p);
    // Key 11 discarding (what: "discard") or a fill command (what: its control):
    // the cells as shown before -> now.
    void edit(Panel& p, const std::string& what, const audit::Plan& before);
    // The edited parameter's preset record: quantity, level, limits (record 0: the one being edited).
    struct ParameterValues {
        int record = 0;
        std::string quantity;
        int level = 0;
        double lower = 0, upper = 0;
    };
    static ParameterValues parameterValues(Panel& p, int record = 0);
    // Saved: the values the presets hold now; not saved: the values the input asked for
    // (attempted), and why.
    void parameter(Panel& p, const ParameterValues& before, const ParameterValues& attempted);
    // A past version loaded as pending edits: the cells it changed.
    void versionLoaded(Panel& p, int64_t entry, const audit::Plan& before);
    // After new data: the controller's change no write of this station made, once per
    // change; the cells of a change not recorded before (empty for none).
    std::vector<audit::Change> changedElsewhere(Panel& p);
    // Prunes by the retention once a day (the station's sweep calls it every second).
    void pruneDaily();
    // Every ten seconds (the sweep calls it with its clock): a trail deleted or replaced
    // is noticed without waiting for a row.
    void checkFile(TimePoint now);
    // A trail that could not be opened is shown on the panel (the first there is).
    void tellIfUnwritable(Panel& p);

    // ---- drafts -----------------------------------------------------------------------------
    // Edits not written, kept on the trail: taken over -> as meant (what key 10 would
    // have written).
    struct Draft {
        int64_t entry = 0;                 // 0: none kept
        std::vector<audit::Change> cells;  // empty: nothing was pending
        std::string problem;               // why it could not be kept
    };
    // The panel's pending edits as a draft (why: what made the panel leave them).
    Draft keepDraft(Panel& p, const std::string& why);

    // ---- key 10 ---------------------------------------------------------------------------
    // Before key 10 reads or sends anything: a required trail that cannot be written
    // refuses it (503, code audit); one that is not required is shown.
    void requireWritable(Panel& p);
    // One audited write: the intent row is on the disk when begin returns; the panel's
    // data servers report each item's outcome into `seen` until finish.
    struct Write {
        std::optional<audit::WriteRecord> record;  // none: not audited
        audit::Plan before, meant;                 // taken over, and as key 10 writes it
        std::vector<Panel::ItemWrite> seen;
    };
    // Refuses (503, code audit) where the trail is required and the intent cannot be written.
    void begin(Panel& p, Write& w);
    // A row per block (ok, failed with the data server's reason, or not sent), then the
    // closing row from the read-back; readBack none: the write did not get that far.
    void finish(Panel& p, Write& w, const PlanReadBack* readBack);
    // The write as the plant's broker tells it: {"event": "written", "operator", "panel",
    // "cells"} (audit::changesJson), or "writeFailed" with the blocks that "failed"
    // ({"field", "reason"}), the cells "notTaken" at the read-back, and "readBackFailure".
    static nlohmann::json writeEvent(Panel& p, const Write& w, const PlanReadBack* readBack);
    // The notice of the machine's unfinished write, as the screen shows it; null for none.
    nlohmann::json notice(int machine) const;
    // The same for a write the station makes by itself (a planned week's changeover): the
    // actor given, the intent on the disk when it returns true; false where the trail is
    // required and cannot be written (send nothing then). The caller notes each block's
    // outcome in w.seen.
    bool beginScheduled(const audit::Actor& who, int machine, const PlanValues& before, const PlanValues& meant,
                        Write& w);
    // A row per block of the machine's items on `topic`, then the closing row (finish's rows);
    // a trail that cannot be written is shown on `shownOn` (none: the local panel).
    void finishWrite(const std::string& topic, int machine, Write& w, const PlanReadBack* readBack,
                     Panel* shownOn = nullptr);

    // ---- the calendar (docs/calendar.md) ----------------------------------------------------
    // A planner planned weeks of the machine (detail: which, and what they follow).
    void weekPlanned(Panel& p, int machine, const std::string& detail);
    // What became of a planned week's changeover (outcome: "written", "written-in-part",
    // "alarm", "skipped"), by the station or by the planner who answered its alarm; write:
    // the intent of the write it made.
    void changeover(const audit::Actor& who, int machine, const std::string& outcome, const std::string& detail,
                    std::optional<int64_t> write = std::nullopt);
    // Who the trail names for what the panel does.
    audit::Actor actor(Panel& p) const;

    // ---- reading --------------------------------------------------------------------------
    // GET /api/audit and /api/audit.csv with the query's parameters; 400 for a bad one.
    Reply history(const std::map<std::string, std::string>& params);
    Reply csv(const std::map<std::string, std::string>& params);
    // The same off the UI thread, sent as it is made (Reply::stream); `done` gets the answer
    // on the UI thread, 503 while four exports run. here: on this thread.
    void csv(const std::map<std::string, std::string>& params, Done done, bool here);
    // GET /api/audit/version?entry=ID: the week as it was after the entry.
    Reply version(const std::map<std::string, std::string>& params);
    // What loading the entry puts in: the week after it, or for a draft only its cells
    // as meant; refuses 503 without a trail, 404 for no such entry.
    audit::PlanVersion versionToLoad(int64_t entry);
    // The machine's last write that read back ok: {"operator", "panel", "time", "localTime",
    // "entry"}, or null when the trail knows none.
    nlohmann::json lastChange(int machine);

private:
    audit::Actor actorOf(Panel& p) const;
    // Runs one recorder call; a trail that cannot be written is logged, and shown once.
    void record(Panel* p, const std::function<void(audit::AuditStore&)>& f);
    void failed(Panel* p, const std::string& why);
    // Refuses where the trail is required, else shows why it cannot be written.
    void unwritable(Panel& p, const audit::AuditUnavailable& e);
    // mismatches: meant -> read; none when nothing could be read back (the reason says why).
    void closeWrite(audit::WriteRecord& w, const std::optional<std::vector<audit::Change>>& mismatches,
                    const std::string& reason);

    // Constant after construction: the station's file, or the plant's store (shared_)
    // and the trail's options there.
    const std::string path_;
    std::shared_ptr<pgstore::Connection> shared_;
    audit::PostgresTrailOptions sharedTrail_;
    const audit::Retention retention_;
    const bool required_;
    const std::function<void()> rowWritten_;
    UiLoop& loop_;
    PanelSet& panels_;

    std::unique_ptr<audit::AuditStore> store_;
    std::map<int, nlohmann::json> unfinished_;                    // machine -> the notice of its unfinished write
    std::map<int, audit::Plan> lastWritten_;                      // machine -> what this station's last key 10 meant
    std::map<int, std::vector<audit::Change>> elsewhereRecorded_;  // machine -> the change last recorded
    bool failureShown_ = false;
    std::string failureLogged_;
    audit::Clock::time_point lastPrune_{};
    TimePoint lastCheck_{};

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::weak_ptr<ChunkQueue>> exportsMade_;  // what the exports make, cut off at the end
    std::unique_ptr<Workers> exporters_;  // made with the first export; last: its jobs may still run
};

}  // namespace corvel::host
