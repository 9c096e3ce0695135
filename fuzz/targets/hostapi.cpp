// The station's HTTP routes and WebSocket messages as any client may send
// them: every request gets an answer (never an exception that would drop the
// connection unanswered), a 4xx/5xx answer is an {"error": ...} body, and the
// station goes on serving its screen. The station lives through all inputs,
// as one does through all its clients.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dataserver/embedded.h"
#include "dataserver/table.h"
#include "host/net/api.h"
#include "host/station/login.h"
#include "host/station/station.h"
#include "host/station/tablecells.h"
#include "platform/linux/environment.h"
#include "support.h"

#ifndef CORVEL_SOURCE_DIR
#define CORVEL_SOURCE_DIR "."
#endif

using namespace corvel;
using namespace corvel::host;
using corvel::fuzz::require;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Timers never fire: every input is one request between two ticks.
class StillLoop : public UiLoop {
public:
    struct Never : UiTimer {
        void start(std::chrono::milliseconds, std::function<void()>) override {}
        void cancel() override {}
    };
    std::unique_ptr<UiTimer> makeTimer() override { return std::make_unique<Never>(); }

protected:
    void wake() override {}
};

// The demo project in a folder of its own, its operator with a cheap hash.
fs::path demoCopy() {
    fs::path folder = fs::temp_directory_path() / ("corvel-fuzz-station-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo", folder, fs::copy_options::recursive);
    std::ifstream in(folder / "host/station.json");
    json settings = json::parse(in);
    const std::vector<unsigned char> salt = {1, 2, 3, 4, 5, 6, 7, 8};
    auto hex = [](const std::vector<unsigned char>& b) {
        static const char* digits = "0123456789abcdef";
        std::string s;
        for (unsigned char c : b) {
            s += digits[c >> 4];
            s += digits[c & 15];
        }
        return s;
    };
    settings["users"] = json::array({{{"name", "Schichtleiter"}, {"level", 5}, {"salt", hex(salt)},
                                      {"iterations", 1000}, {"hash", hex(pinHash("2468", salt, 1000))}},
                                     {{"name", "Bediener"}, {"level", 3}, {"salt", hex(salt)},
                                      {"iterations", 1000}, {"hash", hex(pinHash("1111", salt, 1000))}}});
    std::ofstream(folder / "host/station.json") << settings.dump();
    return folder;
}

struct FuzzStation {
    StillLoop loop;
    std::shared_ptr<dataserver::ControllerTable> table;
    std::unique_ptr<dataserver::EmbeddedDataServerFactory> dataServers;
    std::unique_ptr<TableCells> cells;
    std::unique_ptr<Station> station;
    std::unique_ptr<Api> api;
    size_t sent = 0;

    FuzzStation() {
        Project project = loadProject(demoCopy());
        LinuxSettings layers;
        layers.projectDir = project.root;
        layers.ownFileName = project.settings.ocxName;
        Environment env = makeLinuxEnvironment(layers);
        table = openControllerTable(project, [this](std::function<void()> job) { loop.post(std::move(job)); });
        dataServers = std::make_unique<dataserver::EmbeddedDataServerFactory>(table);
        env.dataServers = dataServers.get();
        cells = std::make_unique<TableCells>(*table);
        station = std::make_unique<Station>(std::move(project), std::move(env), loop, cells.get());
        station->setBroadcast([this](const std::string& m) { sent += m.size(); });
        station->start();
        loop.runPosted();
        station->event({{"control", "Login"}, {"pin", "1111"}});  // the demo's own level edits nothing
        loop.runPosted();
        api = std::make_unique<Api>(*station, std::nullopt, Api::Options{true});  // the controller route too
    }
};

void requireErrorBody(int status, const std::string& body) {
    if (status < 400) return;
    json j = json::parse(body, nullptr, false);
    require(j.is_object() && j.contains("error") && j["error"].is_string(),
            "an error answer is {\"error\": ...}");
}

const char* const methods[] = {"GET", "POST", "PUT", "DELETE", "HEAD"};
const char* const targets[] = {"/api/event", "/api/call", "/api/controller", "/api/screen",
                               "/api/health", "/api/controller?item=", "/project/", "/"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzStation s;
    FuzzedDataProvider in(data, size);
    const bool webSocket = in.ConsumeBool();
    if (webSocket) {
        const std::string text = in.ConsumeRemainingBytesAsString();
        std::optional<std::string> reply = s.api->message(text);
        if (reply) {
            json j = json::parse(*reply, nullptr, false);
            require(j.is_object() && j.value("type", "") == "error" && j.contains("error"),
                    "a refused message is answered with {\"type\": \"error\", ...}");
        }
    } else {
        HttpRequest r;
        r.method = in.PickValueInArray(methods);
        r.target = std::string(in.PickValueInArray(targets)) + in.ConsumeRandomLengthString(64);
        r.origin = in.ConsumeBool() ? "" : in.ConsumeRandomLengthString(32);
        r.host = in.ConsumeBool() ? "127.0.0.1:8080" : in.ConsumeRandomLengthString(32);
        r.body = in.ConsumeRemainingBytesAsString();
        HttpResponse answer = s.api->handle(r);
        require(answer.status >= 200 && answer.status < 600, "an HTTP status");
        if (!answer.file) requireErrorBody(answer.status, answer.body);
    }
    s.loop.runPosted();
    s.station->flush();
    // The station still answers.
    HttpResponse health = s.api->handle({"GET", "/api/health", "", "", "127.0.0.1:8080"});
    require(health.status == 200, "the station answers");
    return 0;
}
