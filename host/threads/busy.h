// What the UI thread waits for, for the I/O thread that keeps answering
// meanwhile. Around each data-server call of a component that may wait on a
// controller the UI thread marks itself busy; just before, the station
// publishes the health of every panel. While the mark stands, the I/O thread
// answers GET /api/health from that snapshot, with what the UI thread waits
// for, how long it has waited and the controllers' links as they are at the
// answer, instead of waiting for it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/station/panelname.h"
#include "host/station/texttables.h"

namespace corvel::dataserver {
class ControllerLinks;
struct CallUnderWay;
}

namespace corvel::host {

class Busy {
public:
    struct Wait {
        std::string operation;  // the data-server call: "ReadItem", "WriteItem", "SubscribeItem"
        std::string item;
        std::chrono::steady_clock::time_point since{};
    };
    // The health body of one panel, as GET /api/health gives it.
    struct PanelHealth {
        PanelIssue issued;
        bool local = false;  // the panel of requests that name none
        nlohmann::json body;
        std::string topic;                   // of its controller ("link"), "" for none
        std::optional<LanguageTables> words;  // its language's, for the links' words
    };

    // Marks the UI thread busy until it ends; of nested scopes the outermost counts.
    class Scope {
    public:
        explicit Scope(Busy* busy) : busy_(busy) {}
        Scope(Scope&& other) noexcept : busy_(other.busy_) { other.busy_ = nullptr; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope() {
            if (busy_) busy_->leave();
        }

    private:
        Busy* busy_;
    };

    // UI thread. The snapshot is taken first, then the mark is set, then `began` runs.
    [[nodiscard]] Scope enter(std::string operation, std::string item);

    // UI thread, before the I/O thread starts: the health of every panel as it is now,
    // and what to do once a wait began (the server answers health requests it holds).
    void setSnapshot(std::function<std::vector<PanelHealth>()> take) { snapshot_ = std::move(take); }
    void setBegan(std::function<void()> began);
    // The back end's calls under way name the controller and unit of a wait; may be none.
    void setLinks(dataserver::ControllerLinks* links) { links_ = links; }

    // ---- any thread ----------------------------------------------------------------
    std::optional<Wait> current() const;
    // The panel's health while the UI thread waits, with "busy": true, "busyWith",
    // "busyMs" and "slow" (busyMs beyond slowAfter), and "link" and "links" as the
    // back end tells them now, the controller waited on marked (markWaiting); none
    // when it does not wait. The name is the request's (PanelName::By::Nothing:
    // the local panel); `known` tells whether it named a panel.
    std::optional<nlohmann::json> healthWhileBusy(const PanelName& name, bool& known) const;
    // "writing M01_pp!b19-e25,b1 to controller 127.0.0.1:1502 unit 1".
    std::string describe(const Wait& wait) const;

private:
    void leave();
    // The back end's call the wait is, when it tells one.
    std::optional<dataserver::CallUnderWay> callOf(const Wait& wait) const;
    void putLinks(nlohmann::json& body, const PanelHealth& panel, const Wait& wait,
                  std::chrono::milliseconds waited) const;

    std::function<std::vector<PanelHealth>()> snapshot_;
    dataserver::ControllerLinks* links_ = nullptr;
    int depth_ = 0;  // the UI thread's own

    mutable std::mutex mutex_;
    std::optional<Wait> wait_;
    std::vector<PanelHealth> health_;
    std::function<void()> began_;
};

}  // namespace corvel::host
