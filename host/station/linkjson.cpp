#include "host/station/linkjson.h"

namespace corvel::host {

using nlohmann::json;

json linkJson(const dataserver::LinkState& state, const std::string& language) {
    using Status = dataserver::LinkState::Status;
    bool contacted = state.status != Status::Unknown && state.since != std::chrono::system_clock::time_point{};
    const auto& r = state.reason;
    return {{"backend", state.backend},
            {"controller", state.controller},
            {"topics", state.topics},
            {"status", state.statusName()},
            {"since", contacted ? json(dataserver::clockText(state.since)) : json(nullptr)},
            {"text", state.text(language)},
            {"reason", r ? json(r->operatorLine(language)) : json(nullptr)},
            {"kind", r ? json(r->kindName()) : json(nullptr)},
            {"description", r ? json(r->description) : json(nullptr)}};
}

void markWaiting(json& link, std::chrono::milliseconds waited, const std::string& language) {
    link["waitingMs"] = waited.count();
    if (waited < slowAfter) return;
    std::string seconds = std::to_string(waited.count() / 1000);
    link["status"] = "slow";
    link["text"] = language == "en" ? "slow: no answer for " + seconds + " s"
                                    : "langsam: seit " + seconds + " s keine Antwort";
}

}  // namespace corvel::host
