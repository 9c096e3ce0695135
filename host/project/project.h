// The HMI project folder as the station reads it: settings, language tables
// and the initial values of the process variables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqtt/settings.h"
#include "pgstore/settings.h"
#include "platform/design_facts.h"
#include "platform/variant.h"

namespace corvel::host {

// A project file that exists but cannot be used; the message names the file and the fault.
class ProjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One operator who may log in: the PIN is kept only as a salted PBKDF2-HMAC-SHA256 hash.
struct Operator {
    std::string name;
    int16_t level = 0;
    std::vector<unsigned char> salt;
    int iterations = 0;
    std::vector<unsigned char> hash;
};

struct StationSettings {
    std::string listen = "127.0.0.1";
    uint16_t port = 8080;
    std::string startPage = "/start.html";
    std::vector<std::string> languages{"de", "en"};
    std::string language = "de";
    bool permission = true;
    std::string ocxName = componentFileName;
    std::string backend = "embedded";                     // "embedded" or "modbus"
    std::string controllerFile = "controller/plan.json";  // relative to the project folder
    int controllerTopics = 64;                            // limits of the controller table
    int controllerCells = 20000;
    std::string modbusMapping = "host/modbus.ini";        // topics of the Modbus controllers
    std::vector<Operator> users;
    // Panels: one per operator display (docs/host.md).
    int panelIdleSeconds = 600;   // a panel without display and request ends after this
    int maxPanels = 32;           // the local panel included
    int maxPanelsPerAddress = 8;  // panels opened from one address (default: a quarter of maxPanels)
    int loginIdleSeconds = 300;   // a login without a press there ends after this
    // Operating authority: released after this without a press at the holder; taken
    // over (after a question) by a panel of at least this access level.
    int authorityIdleSeconds = 120;
    int authorityTakeoverLevel = 5;
    // The calendar (docs/calendar.md): the access level from which a panel plans weeks and
    // templates and answers a changeover's alarm.
    int planningLevel = 5;
    std::vector<std::string> hosts;  // names the Host header may carry besides the station's own
    int maxConnections = 256;     // open connections beyond which new ones get 503
    int maxConnectionsPerAddress = 64;  // of one peer address (default: a quarter of maxConnections)
    int maxWaitingRequests = 64;  // events waiting for the UI thread beyond which new ones get 503
    // GET /metrics ("metrics": {"enabled", "allowRemote"}): on, for loopback peers only.
    bool metrics = true;
    bool metricsAllowRemote = false;
    // HTTPS and WSS ("tls": {"certificate", "key"}): PEM files, relative to the
    // project folder or absolute; both or neither.
    std::string tlsCertificate;
    std::string tlsKey;
    // The audit trail (docs/audit.md): a write is refused while the trail cannot be
    // written, unless auditRequired is false; rows beyond either bound are pruned (0: none).
    bool auditRequired = true;
    int64_t auditMaxRows = 0;
    int auditMaxDays = 0;
    // Where the trail is kept (docs/several-stations.md): "sqlite", the file beside the
    // component's, or a PostgreSQL URI of the plant's shared store, whose password comes
    // from storePasswordFile (relative to the project folder, or absolute) or as libpq
    // finds it, never from the URI. On a shared store every row names the station, and
    // the machines other stations reach too are operated under its leases.
    std::string store = "sqlite";
    std::string storePasswordFile;
    // The station's name in the shared store and on the broker ("": this machine's
    // host name, as stationName() gives it).
    std::string station;
    // A machine other stations reach too (the same controller) is operated under a
    // lease in the shared store that ends this long after its last renewal.
    int authorityLeaseSeconds = 30;
    // The plant on an MQTT broker ("mqtt": {...}); its files relative to the project
    // folder or absolute. plantOverview: /plant shows the machines other stations publish.
    std::optional<mqtt::MqttSettings> mqtt;
    bool plantOverview = true;
    // Where browsers reach this station, for the overviews of the other stations
    // ("": made from the listening address and port).
    std::string pageUrl;
    // The station log's least priority: "debug", "info", "warning" or "error".
    std::string logLevel = "info";
    // Keys of the file the station does not know ("tls.cert", "tsl"): warned about.
    std::vector<std::string> unknownKeys;
};

// Texts per key and language: texts["@Corvel.0"]["de"].
using TextTable = std::map<std::string, std::map<std::string, std::string>>;

struct Project {
    std::filesystem::path root;  // absolute
    StationSettings settings;
    TextTable texts;
    std::map<std::string, Variant> variables;
    // Files that were missing and replaced by defaults, for the log.
    std::vector<std::string> warnings;
};

// A text as a browser is shown it: the project folder's path is "<project>", so that no
// page learns where this machine keeps it (the log keeps the whole path).
std::string projectRelative(const std::filesystem::path& root, std::string text);
// The same for every text of a body.
void projectRelative(const std::filesystem::path& root, nlohmann::json& body);

// A file a setting names: relative to the project folder, or absolute.
std::filesystem::path inProject(const std::filesystem::path& root, const std::string& setting);

// How the station reaches the shared store its settings name (store is a PostgreSQL
// URI), and the name its rows carry there.
pgstore::StoreSettings storeSettings(const StationSettings& settings, const std::filesystem::path& root);
std::string stationName(const StationSettings& settings);
// The journal of the rows on their way to the store, beside the component's files.
std::filesystem::path storeJournal(const StationSettings& settings, const std::filesystem::path& root);

// Loads host/station.json, host/texts.json and host/variables.json of the project
// folder. A missing file leaves its defaults (and a warning); a malformed one throws.
Project loadProject(const std::filesystem::path& folder);

// The parsers of the three files, for one file's text each; `what` names the file in errors.
StationSettings parseStationSettings(const std::string& text, const std::string& what);
TextTable parseTexts(const std::string& text, const std::string& what);
std::map<std::string, Variant> parseVariables(const std::string& text, const std::string& what);

// The whole content of a project file; throws ProjectError when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// Hex text to bytes; throws ProjectError for odd lengths or other characters.
std::vector<unsigned char> bytesFromHex(const std::string& hex, const std::string& what);

}  // namespace corvel::host
