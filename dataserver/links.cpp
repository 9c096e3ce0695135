#include "dataserver/links.h"

#include <ctime>

namespace corvel::dataserver {

std::string registersText(int first, int last) {
    return first == last ? "register " + std::to_string(first)
                         : "registers " + std::to_string(first) + "-" + std::to_string(last);
}

std::string clockText(std::chrono::system_clock::time_point t) {
    std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&s, &local);
    char out[16];
    std::strftime(out, sizeof out, "%H:%M:%S", &local);
    return out;
}

std::string FailureReason::kindName() const {
    switch (kind) {
        case Kind::Timeout: return "timeout";
        case Kind::Unreachable: return "unreachable";
        case Kind::Refused: return "refused";
        case Kind::Faulty: return "faulty";
        case Kind::Lost: return "lost";
        case Kind::File: return "file";
        case Kind::Limit: return "limit";
        case Kind::Invalid: return "invalid";
    }
    return "invalid";
}

std::string LinkState::statusName() const {
    switch (status) {
        case Status::Unknown: return "unknown";
        case Status::Connected: return "connected";
        case Status::Unreachable: return "unreachable";
        case Status::Refusing: return "refusing";
    }
    return "unknown";
}

void RequestTimes::add(double took) {
    for (size_t i = 0; i < bounds.size(); ++i)
        if (took <= bounds[i]) {
            ++within[i];
            break;
        }
    ++count;
    seconds += took;
}

CallTracker::Scope CallTracker::enter(CallUnderWay call) {
    std::lock_guard lock(mutex_);
    uint64_t id = next_++;
    calls_[id] = {std::move(call), std::chrono::steady_clock::now()};
    return Scope(*this, id);
}

void CallTracker::leave(uint64_t id) {
    auto end = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    auto it = calls_.find(id);
    if (it == calls_.end()) return;
    const CallUnderWay& c = it->second.call;
    if (!c.controller.empty()) {
        RequestTimes& t = times_[{c.backend, c.controller}];
        t.backend = c.backend;
        t.controller = c.controller;
        t.add(std::chrono::duration<double>(end - it->second.start).count());
    }
    calls_.erase(it);
}

std::vector<CallUnderWay> CallTracker::list() const {
    std::lock_guard lock(mutex_);
    std::vector<CallUnderWay> out;
    for (const auto& [id, e] : calls_) out.push_back(e.call);
    return out;
}

std::vector<RequestTimes> CallTracker::times() const {
    std::lock_guard lock(mutex_);
    std::vector<RequestTimes> out;
    for (const auto& [key, t] : times_) out.push_back(t);
    return out;
}

std::optional<ControllerAddress> ControllerLinks::addressOf(const std::string&) const { return std::nullopt; }

std::vector<std::vector<Variant>> ControllerLinks::readItems(const std::vector<std::string>& items,
                                                             int32_t timeout) {
    std::vector<std::vector<Variant>> out;
    for (const std::string& item : items) out.push_back(readCurrent(item, timeout));
    return out;
}

ConditionalWrite ControllerLinks::writeIfUnchanged(const std::string&, const std::vector<Variant>&,
                                                   const std::string& item, const std::vector<Variant>&, int32_t) {
    throw PlatformError(err::DataServer, "This data server writes \"" + item + "\" only unconditionally",
                        "ControllerLinks");
}

ControllerLinks* controllerLinksOf(DataServerFactory& factory) {
    return dynamic_cast<ControllerLinks*>(&factory);
}

}  // namespace corvel::dataserver
