#include "dataserver/links.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace corvel::dataserver {

namespace {

bool english(const std::string& language) { return language == "en"; }

std::string osErrorText(int error, bool en) {
    struct Known {
        int error;
        const char *de, *en;
    };
    static const Known known[] = {
        {ECONNREFUSED, "Verbindung abgewiesen", "connection refused"},
        {EHOSTUNREACH, "Rechner nicht erreichbar", "host unreachable"},
        {ENETUNREACH, "Netz nicht erreichbar", "network unreachable"},
        {ECONNRESET, "Verbindung zurückgesetzt", "connection reset"},
        {EPIPE, "Verbindung geschlossen", "connection closed"},
        {ETIMEDOUT, "Zeitüberschreitung", "timed out"},
        {ENOSPC, "Datenträger voll", "disk full"},
        {EDQUOT, "Kontingent erschöpft", "quota exceeded"},
        {EROFS, "schreibgeschützt", "read-only file system"},
        {EACCES, "keine Berechtigung", "permission denied"},
        {EPERM, "keine Berechtigung", "permission denied"},
        {EFBIG, "Datei zu groß", "file too large"},
        {EEXIST, "Datei besteht bereits", "file exists"},
        {EISDIR, "ist ein Verzeichnis", "is a directory"},
        {ELOOP, "symbolische Verknüpfung", "symbolic link"},
        {EIO, "Ein-/Ausgabefehler", "input/output error"},
    };
    for (const Known& k : known)
        if (k.error == error) return en ? k.en : k.de;
    return en ? std::string(std::strerror(error)) : "Fehler " + std::to_string(error);
}

std::string exceptionName(int code, bool en) {
    switch (code) {
        case 1: return en ? "illegal function" : "unzulässige Funktion";
        case 2: return en ? "illegal data address" : "unzulässige Adresse";
        case 3: return en ? "illegal data value" : "unzulässiger Wert";
        case 4: return en ? "server device failure" : "Gerätefehler";
        case 5: return en ? "acknowledge" : "quittiert";
        case 6: return en ? "server busy" : "beschäftigt";
        case 8: return en ? "memory parity error" : "Speicherfehler";
        case 10: return en ? "gateway path unavailable" : "Gateway-Pfad nicht verfügbar";
        case 11: return en ? "gateway target failed to respond" : "Gateway-Ziel antwortet nicht";
        default: return en ? "unknown" : "unbekannt";
    }
}

// "Register 10–37" / "registers 10–37" / "register 5" for the operator.
std::string registersLine(int first, int last, bool en) {
    bool one = first == last;
    return std::string(en ? (one ? "register " : "registers ") : "Register ") + std::to_string(first) +
           (one ? "" : "\u2013" + std::to_string(last));
}

// The written requests as the operator reads them: the description's
// "registers 10-37, register 40" in the operator's language.
std::string writtenLine(const std::string& written, bool en) {
    std::string out;
    size_t at = 0;
    while (at < written.size()) {
        size_t end = written.find(", ", at);
        std::string part = written.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? written.size() : end + 2;
        int first = -1, last = -1;
        if (std::sscanf(part.c_str(), "registers %d-%d", &first, &last) == 2 ||
            (std::sscanf(part.c_str(), "register %d", &first) == 1 && (last = first) >= 0))
            part = registersLine(first, last, en);
        out += (out.empty() ? "" : ", ") + part;
    }
    return out;
}

}  // namespace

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

std::string FailureReason::operatorLine(const std::string& language) const {
    const bool en = english(language);
    std::string who;
    if (backend == "modbus")
        who = (en ? "controller " : "Steuerung ") + controller + (en ? " unit " : " Einheit ") + std::to_string(unit);
    else
        who = (en ? "controller table " : "Steuerungstabelle ") + controller;
    std::string regs;
    if (firstRegister >= 0) regs = ", " + registersLine(firstRegister, lastRegister, en);
    std::string os = osError ? " (" + osErrorText(osError, en) + ")" : "";
    std::string ms = std::to_string(timeout.count()) + " ms";
    std::string line;
    switch (kind) {
        case Kind::Timeout:
            line = (en ? "Time-out after " : "Zeitüberschreitung nach ") + ms + ": " + who + regs;
            break;
        case Kind::Unreachable:
            if (os.empty() && timeout.count() > 0)
                os = en ? " (none within " + ms + ")" : " (keine innerhalb von " + ms + ")";
            line = (en ? "No connection" : "Keine Verbindung") + os + ": " + who;
            break;
        case Kind::Refused:
            line = (en ? "Refused, exception " : "Abgelehnt, Ausnahme ") + std::to_string(exception) + " (" +
                   exceptionName(exception, en) + "): " + who + regs;
            break;
        case Kind::Faulty:
            line = (en ? "Faulty answer: " : "Fehlerhafte Antwort: ") + who + regs;
            break;
        case Kind::Lost:
            line = (en ? "Connection lost" : "Verbindung abgebrochen") + os + ": " + who + regs;
            break;
        case Kind::File:
            line = (en ? "File error" : "Dateifehler") + os + ": " + who;
            break;
        case Kind::Limit:
            line = (en ? "Controller table full: " : "Steuerungstabelle voll: ") + item;
            break;
        case Kind::Invalid:
            line = (en ? "Invalid call: " : "Ungültiger Aufruf: ") + item;
            break;
    }
    if (!written.empty()) line += (en ? "; already written: " : "; bereits geschrieben: ") + writtenLine(written, en);
    return line;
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

std::string LinkState::text(const std::string& language) const {
    const bool en = english(language);
    switch (status) {
        case Status::Unknown: return en ? "connecting" : "Verbindungsaufbau";
        case Status::Connected: return en ? "connected" : "verbunden";
        case Status::Unreachable:
            return (en ? "not reachable since " : "nicht erreichbar seit ") + clockText(since);
        case Status::Refusing:
            return (en ? "refusing: " : "lehnt ab: ") + (reason ? reason->operatorLine(language) : "");
    }
    return "";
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
