#include "host/station/metrics.h"

#include <map>
#include <utility>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "dataserver/links.h"
#include "platform/version.h"

namespace corvel::host {

namespace {

using dataserver::LinkState;
using dataserver::RequestTimes;

std::string labelValue(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Writes one family after another: its HELP and TYPE lines, then its samples.
class Exposition {
public:
    void family(const char* name, const char* type, const char* help) {
        out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
    }
    // labels: `backend="modbus",controller="…"` or "".
    void sample(const std::string& name, const std::string& labels, double value) {
        out_ += labels.empty() ? fmt::format("{} {}\n", name, value)
                               : fmt::format("{}{{{}}} {}\n", name, labels, value);
    }
    // The buckets of a histogram are cumulative: each counts every value up to its bound.
    template <size_t N, class Within>
    void histogram(const std::string& name, const std::string& labels, const std::array<double, N>& bounds,
                   Within within, uint64_t count, double seconds) {
        const std::string more = labels.empty() ? "" : labels + ",";
        uint64_t below = 0;
        for (size_t i = 0; i < N; ++i) {
            below += within(i);
            sample(name + "_bucket", fmt::format("{}le=\"{}\"", more, bounds[i]), static_cast<double>(below));
        }
        sample(name + "_bucket", more + "le=\"+Inf\"", static_cast<double>(count));
        sample(name + "_sum", labels, seconds);
        sample(name + "_count", labels, static_cast<double>(count));
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

std::string controllerLabels(const std::string& backend, const std::string& controller) {
    return fmt::format("backend=\"{}\",controller=\"{}\"", labelValue(backend), labelValue(controller));
}

void links(Exposition& e, const dataserver::ControllerLinks& links) {
    e.family("corvel_controller_link_state", "gauge",
             "The link to each controller: 1 for the state it is in, 0 for the others.");
    for (const LinkState& s : links.linkStates())
        for (auto status : {LinkState::Status::Unknown, LinkState::Status::Connected, LinkState::Status::Unreachable,
                            LinkState::Status::Refusing}) {
            LinkState named;
            named.status = status;
            e.sample("corvel_controller_link_state",
                     controllerLabels(s.backend, s.controller) + ",state=\"" + named.statusName() + "\"",
                     s.status == status ? 1 : 0);
        }
    // Every controller, those not called yet with nothing counted.
    std::map<std::pair<std::string, std::string>, RequestTimes> times;
    for (const LinkState& s : links.linkStates()) times[{s.backend, s.controller}] = {s.backend, s.controller};
    for (RequestTimes& t : links.requestTimes()) times[{t.backend, t.controller}] = std::move(t);
    e.family("corvel_controller_request_seconds", "histogram",
             "How long the data-server calls to each controller took, waiting in its queue and on the wire.");
    for (const auto& [key, t] : times)
        e.histogram("corvel_controller_request_seconds", controllerLabels(t.backend, t.controller),
                    RequestTimes::bounds, [&t = t](size_t i) { return t.within[i]; }, t.count, t.seconds);
}

}  // namespace

void Histogram::observe(std::chrono::steady_clock::duration took) {
    double seconds = std::chrono::duration<double>(took).count();
    for (size_t i = 0; i < bounds.size(); ++i)
        if (seconds <= bounds[i]) {
            within_[i].fetch_add(1, std::memory_order_relaxed);
            break;
        }
    nanoseconds_.fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()),
                           std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
}

std::function<void()> Metrics::auditRowHook() {
    audited_ = true;
    return [this] { auditRows_.fetch_add(1, std::memory_order_relaxed); };
}

std::string Metrics::text() const {
    auto load = [](const auto& a) { return static_cast<double>(a.load(std::memory_order_relaxed)); };
    Exposition e;
    e.family("corvel_build_info", "gauge", "The station's version, as a label of the constant 1.");
    e.sample("corvel_build_info", fmt::format("version=\"{}\"", labelValue(version)), 1);
    e.family("corvel_ticks_total", "counter", "Timer ticks of the panels' components.");
    e.sample("corvel_ticks_total", "", load(ticks_));
    e.family("corvel_event_handling_seconds", "histogram",
             "How long the UI thread took for one event of a display or POST /api/event (a login's PIN "
             "check runs elsewhere).");
    e.histogram("corvel_event_handling_seconds", "", Histogram::bounds, [this](size_t i) { return events_.within(i); },
                events_.count(), events_.seconds());
    e.family("corvel_plan_writes_total", "counter",
             "Key 10 with changes pending, by result: ok when they were written, failed when they stayed pending.");
    e.sample("corvel_plan_writes_total", "result=\"ok\"", load(writesOk_));
    e.sample("corvel_plan_writes_total", "result=\"failed\"", load(writesFailed_));
    if (const dataserver::ControllerLinks* l = links_.load()) links(e, *l);
    e.family("corvel_panels", "gauge", "Panels open, the local panel included.");
    e.sample("corvel_panels", "", load(panels_));
    e.family("corvel_displays_connected", "gauge", "Displays connected over the WebSocket.");
    e.sample("corvel_displays_connected", "", load(displays_));
    e.family("corvel_sent_bytes_total", "counter", "Bytes of HTTP answers and WebSocket messages sent.");
    e.sample("corvel_sent_bytes_total", "", load(sent_));
    if (audited_) {
        e.family("corvel_audit_rows_written_total", "counter", "Rows the audit trail committed.");
        e.sample("corvel_audit_rows_written_total", "", load(auditRows_));
    }
    return e.take();
}

}  // namespace corvel::host
