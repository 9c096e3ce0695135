// The authority table: at most one panel at a time may change a machine's
// plan. A panel takes the machine with the first press that opens an input or
// changes a value, keeps it while it has an open input or pending changes, and
// gives it back when they are written or discarded, at logout and at its end.
// The table says what changed; the station records it in the trail, shows a
// written plan on the machine's other panels and hands the authority over
// (handover.cpp: idle holders, take-overs, drafts). UI thread only (the
// station checks its callers).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/station/panel_set.h"

namespace corvel::host {

class AuthorityTable {
public:
    explicit AuthorityTable(PanelSet& panels) : panels_(panels) {}

    // The panel that holds the machine, or nullptr.
    Panel* holder(int machine);
    // {"holder": name, "mine": bool} for the panel's machine; null when no panel holds it.
    nlohmann::json of(Panel& panel);
    // {"<machine>": holder's name, ...}, as /api/health lists them.
    nlohmann::json holders();
    // Every panel that holds a machine, once per machine.
    std::vector<Panel*> holderPanels();
    // Throws the refusal (409, code authority, with "holder") when another panel
    // holds the panel's machine.
    void require(Panel& panel);

    enum class Change { None, Taken, Returned };
    // After an event of the panel: it takes its machine while it edits and gives
    // it back once it no longer does.
    Change settle(Panel& panel);
    // The machines the panel held, given back (its component ends; why: for the log).
    std::vector<int> release(Panel& panel, const std::string& why);
    void clear() { holders_.clear(); }

private:
    PanelSet& panels_;
    std::map<int, int> holders_;  // machine -> panel number
};

}  // namespace corvel::host
