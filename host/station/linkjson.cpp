#include "host/station/linkjson.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvel::host {

using nlohmann::json;
using dataserver::FailureReason;

namespace {

// The system's reason of a connection or file failure.
std::string osErrorText(int error, const LanguageTables& words) {
    struct Known {
        int error;
        const char* name;
    };
    static const Known known[] = {
        {ECONNREFUSED, "connectionRefused"}, {EHOSTUNREACH, "hostUnreachable"}, {ENETUNREACH, "networkUnreachable"},
        {ECONNRESET, "connectionReset"},     {EPIPE, "connectionClosed"},       {ETIMEDOUT, "timedOut"},
        {ENOSPC, "diskFull"},                {EDQUOT, "quotaExceeded"},         {EROFS, "readOnly"},
        {EACCES, "permissionDenied"},        {EPERM, "permissionDenied"},       {EFBIG, "fileTooLarge"},
        {EEXIST, "fileExists"},              {EISDIR, "isDirectory"},           {ELOOP, "symbolicLink"},
        {EIO, "ioError"},
    };
    for (const Known& k : known)
        if (k.error == error) return words.say(std::string("Station.os.") + k.name);
    return words.say("Station.os.other", {{"number", std::to_string(error)}, {"system", std::strerror(error)}});
}

std::string exceptionName(int code, const LanguageTables& words) {
    static const int known[] = {1, 2, 3, 4, 5, 6, 8, 10, 11};
    for (int k : known)
        if (k == code) return words.say("Station.modbus." + std::to_string(code));
    return words.say("Station.modbus.unknown");
}

std::string registersLine(int first, int last, const LanguageTables& words) {
    if (first == last) return words.say("Station.failure.register", {{"first", std::to_string(first)}});
    return words.say("Station.failure.registers", {{"first", std::to_string(first)}, {"last", std::to_string(last)}});
}

// The written requests as the operator reads them: the description's
// "registers 10-37, register 40" in the operator's words.
std::string writtenLine(const std::string& written, const LanguageTables& words) {
    std::string out;
    size_t at = 0;
    while (at < written.size()) {
        size_t end = written.find(", ", at);
        std::string part = written.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? written.size() : end + 2;
        int first = -1, last = -1;
        if (std::sscanf(part.c_str(), "registers %d-%d", &first, &last) == 2 ||
            (std::sscanf(part.c_str(), "register %d", &first) == 1 && (last = first) >= 0))
            part = registersLine(first, last, words);
        out += (out.empty() ? "" : ", ") + part;
    }
    return out;
}

const char* kindKey(FailureReason::Kind kind) {
    switch (kind) {
        case FailureReason::Kind::Timeout: return "Station.failure.timeout";
        case FailureReason::Kind::Unreachable: return "Station.failure.unreachable";
        case FailureReason::Kind::Refused: return "Station.failure.refused";
        case FailureReason::Kind::Faulty: return "Station.failure.faulty";
        case FailureReason::Kind::Lost: return "Station.failure.lost";
        case FailureReason::Kind::File: return "Station.failure.file";
        case FailureReason::Kind::Limit: return "Station.failure.limit";
        case FailureReason::Kind::Invalid: break;
    }
    return "Station.failure.invalid";
}

}  // namespace

std::string failureLine(const FailureReason& r, const LanguageTables& words) {
    std::string ms = std::to_string(r.timeout.count());
    std::string os = r.osError ? " (" + osErrorText(r.osError, words) + ")" : "";
    if (r.kind == FailureReason::Kind::Unreachable && os.empty() && r.timeout.count() > 0)
        os = " (" + words.say("Station.failure.noneWithin", {{"ms", ms}}) + ")";
    std::string line = words.say(
        kindKey(r.kind),
        {{"who", words.say(r.backend == "modbus" ? "Station.failure.modbus" : "Station.failure.embedded",
                           {{"controller", r.controller}, {"unit", std::to_string(r.unit)}})},
         {"registers", r.firstRegister >= 0 ? ", " + registersLine(r.firstRegister, r.lastRegister, words) : ""},
         {"os", os},
         {"ms", ms},
         {"exception", std::to_string(r.exception)},
         {"name", exceptionName(r.exception, words)},
         {"item", r.item}});
    if (!r.written.empty()) line += words.say("Station.failure.written", {{"written", writtenLine(r.written, words)}});
    return line;
}

std::string linkText(const dataserver::LinkState& state, const LanguageTables& words) {
    using Status = dataserver::LinkState::Status;
    switch (state.status) {
        case Status::Unknown: return words.say("Station.link.unknown");
        case Status::Connected: return words.say("Station.link.connected");
        case Status::Unreachable:
            return words.say("Station.link.unreachable", {{"since", dataserver::clockText(state.since)}});
        case Status::Refusing:
            return words.say("Station.link.refusing", {{"reason", state.reason ? failureLine(*state.reason, words) : ""}});
    }
    return "";
}

json linkJson(const dataserver::LinkState& state, const LanguageTables& words) {
    using Status = dataserver::LinkState::Status;
    bool contacted = state.status != Status::Unknown && state.since != std::chrono::system_clock::time_point{};
    const auto& r = state.reason;
    return {{"backend", state.backend},
            {"controller", state.controller},
            {"topics", state.topics},
            {"status", state.statusName()},
            {"since", contacted ? json(dataserver::clockText(state.since)) : json(nullptr)},
            {"text", linkText(state, words)},
            {"reason", r ? json(failureLine(*r, words)) : json(nullptr)},
            {"kind", r ? json(r->kindName()) : json(nullptr)},
            {"description", r ? json(r->description) : json(nullptr)}};
}

const json& KeptLinks::of(const dataserver::LinkState& state, const std::string& language,
                          const std::function<json()>& make) {
    for (Kept& k : kept_) {
        if (k.state.controller != state.controller || k.language != language) continue;
        if (!(k.state == state)) k = {state, language, make()};
        return k.link;
    }
    kept_.push_back({state, language, make()});
    return kept_.back().link;
}

void markWaiting(json& link, std::chrono::milliseconds waited, const LanguageTables& words) {
    link["waitingMs"] = waited.count();
    if (waited < slowAfter) return;
    link["status"] = "slow";
    link["text"] = words.say("Station.link.slow", {{"seconds", std::to_string(waited.count() / 1000)}});
}

}  // namespace corvel::host
