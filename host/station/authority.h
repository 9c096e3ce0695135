// The authority table: at most one panel at a time may change a machine's
// plan. A panel takes the machine with the first press that opens an input or
// changes a value, keeps it while it has an open input or pending changes, and
// gives it back when they are written or discarded, at logout and at its end.
// The table says what changed; the station records it in the trail, shows a
// written plan on the machine's other panels and hands the authority over
// (handover.cpp: idle holders, take-overs, drafts). A planning panel edits a
// scratch table of its own (host/calendar/planning.cpp) and never holds a
// machine. A machine that other stations reach too is operated under a lease
// of the plant's shared store (shared_authority.h): the first press takes it,
// and a press is refused while another station holds it. UI thread only (the
// station checks its callers).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/station/panel_set.h"
#include "host/station/shared_authority.h"

namespace corvel::host {

class AuthorityTable {
public:
    // station: this station's name, as the plant overview says where a machine is operated.
    AuthorityTable(PanelSet& panels, std::string station) : panels_(panels), station_(std::move(station)) {}

    // From now on the machines other stations reach too are operated under the
    // leases of `shared` (before the station starts).
    void shareAcrossStations(std::unique_ptr<SharedAuthority> shared) { shared_ = std::move(shared); }
    SharedAuthority* shared() { return shared_.get(); }

    // The panel that holds the machine, or nullptr.
    Panel* holder(int machine);
    // Who operates a machine, here or at another station.
    struct Holding {
        std::string who;      // the operator, else the panel
        std::string station;  // where
        Panel* panel = nullptr;  // the holder when it is this station's
    };
    // The machine of the data-server topic ("" when not known).
    std::optional<Holding> holding(int machine, const std::string& topic);
    // {"holder": name, "mine": bool} for the panel's machine, with "station" and
    // "text" (the notice in the panel's language) when another station holds it;
    // null when nobody holds it.
    nlohmann::json of(Panel& panel);
    // {"<machine>": holder's name, ...}, as /api/health lists them.
    nlohmann::json holders();
    // Every panel that holds a machine, once per machine.
    std::vector<Panel*> holderPanels();
    // Throws the refusal (409, code authority, with "holder") when another panel
    // holds the panel's machine, here or at another station (with "station" and
    // "text"); for a machine under a lease, takes it first (503, code store, when
    // the store cannot say).
    void require(Panel& panel);

    enum class Change { None, Taken, Returned };
    // After an event of the panel: it takes its machine while it edits and gives
    // it back once it no longer does.
    Change settle(Panel& panel);
    // The machines the panel held, given back (its component ends; why: for the log).
    std::vector<int> release(Panel& panel, const std::string& why);
    // The panels whose lease was not renewed in time: they operate no more.
    std::vector<Panel*> leasesLost();
    // Every machine given back (the station stops).
    void clear();

private:
    // A lease this station holds for a panel.
    struct Leased {
        std::string topic;
        SharedAuthority::Holder holder;
        int panel = 0;
    };
    std::string topicOf(Panel& panel) const;
    SharedAuthority::Holder leaseHolder(Panel& panel) const;
    void giveBack(int machine);

    PanelSet& panels_;
    const std::string station_;
    std::unique_ptr<SharedAuthority> shared_;  // none without a shared store
    std::map<int, int> holders_;  // machine -> panel number
    std::map<int, Leased> leased_;  // machine -> its lease
};

}  // namespace corvel::host
