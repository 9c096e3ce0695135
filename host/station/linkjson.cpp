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

const json& KeptLinks::of(const dataserver::LinkState& state, const std::string& language) {
    for (Kept& k : kept_) {
        if (k.state.controller != state.controller || k.language != language) continue;
        if (!(k.state == state)) k = {state, language, linkJson(state, language)};
        return k.link;
    }
    kept_.push_back({state, language, linkJson(state, language)});
    return kept_.back().link;
}

}  // namespace corvel::host
