#include "host/project/project_check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "audit/store.h"
#include "calendar/calendar_store.h"
#include "pgstore/connection.h"
#include "host/project/useraccess.h"
#include "dataserver/tablefile.h"
#include "host/project/project.h"
#include "host/project/projectfiles.h"
#include "host/station/texttables.h"
#include "host/net/tls.h"
#include "host/station/variables.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/linux/environment.h"
#include "shell/mglobal.h"
#include "dataserver/modbus/mapping.h"
#include "persistence/sqlite/sqlite_presets.h"

namespace corvel::host {

namespace fs = std::filesystem;

namespace {

const char* const planPresets[] = {"stunden", "minuten", "freigabe", "ziel"};

// What the component reports while the check drives its routines: kept, never shown.
struct Reports : MessageBox {
    std::vector<std::string> lines;
    void show(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> take() { return std::exchange(lines, {}); }
};

struct ReportsLog : ErrorLog {
    Reports* to;
    explicit ReportsLog(Reports* r) : to(r) {}
    void ErrMessage(double&, std::string& description, std::string&, const std::string&, bool) override {
        to->lines.push_back(description);
    }
    void CloseMe() override {}
};

// A loader's message without the file name it starts with: the line names the file already.
std::string withoutSource(std::string why, const std::string& file) {
    for (const std::string& lead : {file + ": ", "\"" + file + "\" ", file + " "})
        if (why.rfind(lead, 0) == 0) return why.substr(lead.size());
    return why;
}

class Checker {
public:
    explicit Checker(CheckTarget target)
        : target_(std::move(target)), folder_(target_.folder), user_(*userNamed(target_.user)) {}

    std::vector<CheckProblem> run() {
        std::error_code ec;
        if (!fs::is_directory(folder_, ec)) {
            add(".", "no project folder " + folder_.string() + "; give the folder that holds host/station.json");
            return out_;
        }
        root_ = fs::canonical(folder_);
        checkReadable();
        readHostFiles();
        if (!settingsOk_) return out_;  // names of every other file come from the settings
        checkSettingsNotes();
        checkWritable();
        checkAuditTrail();
        checkCalendar();
        checkTls();
        makeModule();
        checkVariables();
        checkTexts();
        checkComponentIni();
        checkPictures();
        checkDataServer();
        checkPresets();
        checkModbus();
        checkControllerTable();
        return out_;
    }

private:
    void add(std::string file, std::string problem) { out_.push_back({std::move(file), std::move(problem)}); }
    void warn(std::string file, std::string problem) { out_.push_back({std::move(file), std::move(problem), true}); }

    // "corvel cannot read it (owner root:root, mode 600): EFFECT; as root: chown corvel: PATH",
    // once a path: a file the user can neither read nor write is named once.
    bool accessible(const fs::path& path, Use use, const std::string& effect, bool shown = true) {
        if (refused_.count(path)) return false;
        std::optional<Refusal> r = accessRefusal(user_, path, use);
        if (!r) return true;
        refused_.insert(path);
        if (shown)
            add(relative(path.string()),
                user_.name + " " + r->why + ": " + effect + "; as root: " + accessMend(user_, r->at));
        return false;
    }

    // Everything in the folder must be readable by the station's user; a few lines
    // name the first files, one more says how many others there are.
    void checkReadable() {
        constexpr size_t shown = 5;
        auto look = [&](const fs::path& path) {
            return accessible(path, Use::Read, "the station cannot read it", refused_.size() < shown);
        };
        if (!look(root_)) return;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (!look(it->path()) && it->is_directory(ec)) it.disable_recursion_pending();
        }
        if (refused_.size() > shown)
            add(".", std::to_string(refused_.size() - shown) + " more files " + user_.name +
                         " cannot read; as root: chown -R " + user_.name + ": " + root_.string());
    }

    // Where the station writes: its error log beside the project's files, the
    // component's folder (the preset database and the audit trail), the
    // controller table. A file not there yet needs a folder it may create it in.
    void checkWritable() {
        const std::string log = settings_.ocxName + ".log";
        accessible(root_, Use::Write, "the station cannot write its error log " + log);
        accessible(root_ / log, Use::Write, "the station cannot write its error log");
        const fs::path own = root_ / settings_.ocxName;
        accessible(own, Use::Write, "the preset database, the audit trail and the calendar cannot be written");
        accessible(own / (settings_.ocxName + ".mdb"), Use::ReadWrite,
                   "the station refuses every change of limits and access levels");
        fs::path table = root_ / settings_.controllerFile;
        std::error_code ec;
        fs::path folder = table.parent_path();
        while (!fs::exists(folder, ec) && folder != root_) folder = folder.parent_path();
        const std::string refusesWrites = "the embedded controller refuses every write";
        accessible(folder, Use::Write, refusesWrites);
        accessible(table, Use::ReadWrite, refusesWrites);
    }

    // The trail beside the component's files: the station's user must write it
    // (and its journal), and a file that is there must be an audit trail.
    void checkAuditTrail() {
        const fs::path trail = root_ / settings_.ocxName / "audit.sqlite";
        const std::string effect = settings_.auditRequired ? "key 10 is refused while the audit trail cannot be written"
                                                           : "changes go unrecorded (auditRequired is false)";
        if (pgstore::isPostgres(settings_.store)) return checkSharedTrail(effect);
        bool ok = true;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ok = accessible(fs::path(trail.string() + suffix), Use::ReadWrite, effect) && ok;
        std::error_code ec;
        const std::string marker = audit::markerFor(trail.string());
        const bool marked = fs::exists(marker, ec);
        if (ok && !fs::exists(trail, ec) && marked)
            add(relative(trail.string()), "it is missing, though this project kept one (" + relative(marker) +
                                              " says so): " + effect + "; restore it from a backup, or delete " +
                                              relative(marker) + " to begin a new, empty trail");
        if (!ok || !fs::exists(trail, ec)) return;
        audit::StoreOptions readOnly;
        readOnly.readOnly = true;
        audit::AuditStore store(trail.string(), readOnly);
        if (!store.writable())
            add(relative(trail.string()),
                withoutSource(store.problem(), trail.string()) + ": " + effect +
                    "; move it aside (corvel-audit verify tells whether it was changed)" +
                    (marked ? " and delete " + relative(marker) + " to begin a new, empty trail" : ""));
    }

    // The calendar beside the trail: written by the station's user, and an existing file
    // must be a calendar it can use (read here without changing it).
    void checkCalendar() {
        if (pgstore::isPostgres(settings_.store)) return;  // on the plant's store, checked with the trail
        const fs::path file = root_ / settings_.ocxName / "calendar.sqlite";
        const std::string effect = "no planned week is changed over, and nothing can be planned";
        bool ok = true;
        for (const char* suffix : {"", "-wal", "-shm"})
            ok = accessible(fs::path(file.string() + suffix), Use::ReadWrite, effect) && ok;
        std::error_code ec;
        if (!ok || !fs::exists(file, ec)) return;
        std::string problem = calendar::sqliteCalendarProblem(file.string());
        const std::string lead = "Calendar '" + file.string() + "' cannot be opened: ";
        if (problem.rfind(lead, 0) == 0) problem = problem.substr(lead.size());
        if (!problem.empty())
            add(relative(file.string()),
                problem + ": " + effect + "; move it aside, and the station begins a new, empty calendar");
    }

    // On the plant's store: the journal beside the component's files writable, the
    // password file readable, and the store reached now with them.
    void checkSharedTrail(const std::string& effect) {
        const std::string journal = storeJournal(settings_, root_).string();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            accessible(fs::path(journal + suffix), Use::ReadWrite, effect);
        pgstore::StoreSettings s = storeSettings(settings_, root_);
        if (!s.passwordFile.empty() && !accessible(s.passwordFile, Use::Read, "the station cannot log in to the store"))
            return;
        s.applicationName = "corvel-hmi --check";
        s.pingInterval = std::chrono::milliseconds(0);
        pgstore::Connection store(s);
        const pgstore::StoreState state = store.firstAttempt(s.connectTimeout + std::chrono::seconds(1));
        if (state.status == pgstore::StoreState::Status::Unreachable)
            add("host/station.json", "the store " + store.server() + " cannot be reached: " + state.reason + ": " +
                                         effect + "; start it, or correct \"store\" and its password");
    }

    // Settings the station takes but may not mean what was meant: unknown keys, nobody to log in.
    void checkSettingsNotes() {
        for (const auto& key : settings_.unknownKeys)
            warn("host/station.json", "the station does not know the setting \"" + key +
                                          "\" and ignores it; correct its name (docs/host.md lists the settings)");
        if (settings_.users.empty())
            warn("host/station.json", "no operators: nobody can log in; add one with: corvel-users add " +
                                          target_.given + " NAME LEVEL");
    }

    std::string relative(const std::string& full) const {
        fs::path rel = fs::path(full).lexically_relative(root_);
        return rel.empty() || *rel.begin() == ".." ? full : rel.generic_string();
    }
    // The project file behind one of the component's short names, as the path service finds it.
    std::string resolved(const std::string& shortName) {
        try {
            return relative(m_->pathService().ResolvePath(shortName));
        } catch (const std::exception&) {
            return shortName;
        }
    }

    template <typename Parse, typename Target>
    void hostFile(const char* name, Parse parse, Target& target, const char* missing) {
        const std::string rel = std::string("host/") + name;
        std::error_code ec;
        if (!fs::exists(root_ / rel, ec)) {
            add(rel, std::string("missing: ") + missing);
            return;
        }
        try {
            target = parse(readFile(root_ / rel), rel);
            present_.insert(name);
        } catch (const std::exception& e) {
            std::string why = withoutSource(e.what(), rel);
            const bool settings = std::string(name) == "station.json";
            add(rel, why + "; correct the file (docs/host.md describes it)" +
                         (settings ? "; the rest of the project is checked once it is valid" : ""));
            if (settings) settingsOk_ = false;
        }
    }

    void readHostFiles() {
        hostFile("station.json", parseStationSettings, settings_,
                 "the station runs on defaults without operators; copy it from the demo project and adapt it");
        hostFile("texts.json", parseTexts, texts_, "every text shows its key; add the language tables");
        hostFile("variables.json", parseVariables, variables_,
                 "every process variable reads as empty; add the variables the component reads");
        std::set<std::string> names;
        for (const auto& u : settings_.users)
            if (!names.insert(u.name).second)
                add("host/station.json",
                    "operator \"" + u.name + "\" is listed twice; remove one (corvel-users remove)");
    }

    // The certificate and key the station would serve with, or the refusal of
    // plain HTTP where it is to listen. A key its group may read is left alone:
    // the station's own group is the usual way to give it the key.
    void checkTls() {
        std::optional<TlsFiles> files = tlsFiles(settings_, root_);
        if (!files) {
            ListenDecision d = listenDecision(settings_.listen, false, false);
            if (!d.refusal.empty()) add("host/station.json", d.refusal);
            return;
        }
        try {
            tlsContext(*files);
        } catch (const TlsError& e) {
            add(relative(e.file().string()), e.what());
            return;
        }
        for (const TlsWarning& w : tlsWarnings(*files, false)) add(relative(w.file.string()), w.text);
    }

    // The component's module state over this folder, as the station builds it,
    // but with every report kept here instead of the log and the message box.
    void makeModule() {
        LinuxSettings layers;
        layers.projectDir = root_;
        layers.permission = settings_.permission;
        layers.ownFileName = settings_.ocxName;
        env_ = makeLinuxEnvironment(layers);
        Reports* reports = &reports_;
        env_.createErrorLog = [reports] { return std::make_unique<ReportsLog>(reports); };
        env_.messageBox = &reports_;
        auto store = std::make_shared<VariableStore>(variables_);
        env_.createProcessVariables = [store] { return std::make_unique<StoreVariables>(store); };
        SqlitePresetOptions readOnly;
        readOnly.readOnly = true;
        presets_ = std::make_unique<SqlitePresetEngine>(readOnly);
        env_.database = presets_.get();
        m_ = std::make_unique<MGlobal>(env_);
        m_->HoleAufloesung(1280);
        reports_.take();
        ocx_ = settings_.ocxName;
    }

    std::optional<Variant> variable(const std::string& name) const {
        auto it = variables_.find(name);
        if (it == variables_.end()) return std::nullopt;
        return it->second;
    }

    void needNumber(const std::string& name, const std::string& effect, double lo) {
        auto v = variable(name);
        if (!v) {
            if (present_.count("variables.json"))
                add("host/variables.json", "no \"" + name + "\" (" + effect + "); add it");
            return;
        }
        try {
            if (v->isNumeric() && v->toDouble() >= lo) return;
        } catch (const std::exception&) {
        }
        add("host/variables.json", "\"" + name + "\" must be a number of at least " + std::to_string(int(lo)) +
                                       " (" + effect + ")");
    }

    void checkVariables() {
        const bool file = present_.count("variables.json") > 0;  // else reported once above
        needNumber(hostvar::currentMachine, "the machine shown first", 1);
        needNumber(hostvar::machineCount, "the number of machines", 1);
        needNumber(hostvar::accessLevel, "the access level at start", 0);
        needNumber(hostvar::resolution, "the screen width the pictures are made for", 0);
        if (file && !variable(hostvar::timeInputAllowed))
            add("host/variables.json", std::string("no \"") + hostvar::timeInputAllowed +
                                           "\" (may shift times be entered); add true or false");
        auto number = [&](const char* name) {
            try {
                if (auto v = variable(name); v && v->isNumeric()) return std::max(0, int(v->toInt16()));
            } catch (const std::exception&) {
            }
            return 0;
        };
        int count = std::max({1, number(hostvar::machineCount), number(hostvar::currentMachine)});
        for (int n = 1; n <= count; ++n) {
            machines_.push_back(n);
            const std::string name = hostvar::machineName(n);
            auto v = variable(name);
            if (file && (!v || !v->isString() || v->stringIf()->empty()))
                add("host/variables.json",
                    "no designation \"" + name + "\" of machine " + std::to_string(n) + "; add it");
            machineNames_.push_back(v && v->isString() ? *v->stringIf() : "");
        }
        levels_.insert(number(hostvar::accessLevel));
        for (const auto& u : settings_.users) levels_.insert(u.level);
    }

    void checkTexts() {
        if (!present_.count("texts.json")) return;  // reported once above
        // The confirm text number names keys 10 and 11 while changes wait to be written or discarded.
        std::vector<std::string> keys{textkey::component(0),
                                      textkey::component(10),
                                      textkey::component(30),
                                      textkey::component(31),
                                      textkey::standard(textkey::dataServerMessage),
                                      textkey::standard(footer::confirmTextNumber),
                                      textkey::standard(textkey::notPermitted)};
        for (int shift = 1; shift <= grid::shiftsPerDay; ++shift) keys.push_back(textkey::shiftLabel(shift));
        for (int day = 1; day <= grid::days; ++day) keys.push_back(textkey::dayLabel(day));
        // The footer keys' texts, key 11 too.
        for (int n : machines_)
            for (int key = 1; key <= footer::keyCount; ++key)
                keys.push_back(textkey::standard(footer::keyTextNumber(n, key)));
        for (const auto& key : keys) {
            auto it = texts_.find(key);
            if (it == texts_.end()) {
                add("host/texts.json", "no text \"" + key + "\"; add it in every station language");
                continue;
            }
            for (const auto& code : settings_.languages)
                if (!it->second.count(code))
                    add("host/texts.json", "text \"" + key + "\" has no \"" + code + "\"; add it");
        }
    }

    // Entries of the first section of that name, first entry of a name winning, as
    // the component's lookups find them (names without regard to case).
    std::optional<std::map<std::string, std::string>> iniSection(const std::string& name) const {
        const std::string upper = upperCase(name);
        for (int s = 1; s <= m_->iniSectionCount; ++s) {
            const IniSection& sec = m_->iniSections[static_cast<size_t>(s)];
            if (sec.upperName != upper) continue;
            std::map<std::string, std::string> entries;
            for (int e = sec.firstEntry; sec.lastEntry && e <= sec.lastEntry; ++e) {
                const IniEntry& entry = m_->iniEntries[static_cast<size_t>(e)];
                entries.emplace(entry.upperName, entry.value);
            }
            return entries;
        }
        return std::nullopt;
    }

    static std::string upperCase(std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    void checkComponentIni() {
        const std::string name = ocx_ + "\\" + ocx_ + ".ini";
        const std::string file = resolved(name);
        if (!m_->OpenIni(name, true, false)) {
            m_->CloseIni();
            add(file, "missing or unreadable: no footer key is offered; add the component's INI file "
                      "with [Footer] and [Machine<n>]");
            reports_.take();
            return;
        }
        auto footer = iniSection("Footer");
        if (!footer) add(file, "no section [Footer]; add the pictures F1 to F10 of the footer keys");
        for (int n : machines_) {
            const std::string section = "Machine" + std::to_string(n);
            auto machine = iniSection(section);
            if (!machine) {
                add(file, "no section [" + section + "]: machine " + std::to_string(n) +
                              " offers no footer key; add F1 to F10 = TRUE or FALSE");
                absentKey_ = true;
                continue;
            }
            for (int key = 1; key <= footer::configuredKeys; ++key) {
                const std::string entry = "F" + std::to_string(key);
                auto it = machine->find(entry);
                if (it == machine->end()) continue;  // an absent key
                const std::string v = upperCase(it->second);
                if (v != "TRUE" && v != "FALSE")
                    add(file, "[" + section + "] " + entry + "=" + it->second +
                                  " counts as FALSE; write TRUE or FALSE");
            }
            for (int key = 1; key <= footer::configuredKeys; ++key) {
                auto it = machine->find("F" + std::to_string(key));
                if (it != machine->end() && upperCase(it->second) == "TRUE") offered_.insert(key);
                else absentKey_ = true;
            }
        }
        if (footer) {
            for (int key = 1; key <= footer::configuredKeys; ++key) {
                const std::string entry = "F" + std::to_string(key);
                auto it = footer->find(entry);
                if (it == footer->end() || it->second.empty()) {
                    if (key == footer::loginKey || offered_.count(key))
                        add(file, "[Footer] has no picture " + entry + "; add " + entry + "=<picture>");
                    continue;
                }
                footerPictures_[key] = it->second;
            }
        }
        m_->CloseIni();
        reports_.take();
    }

    void picture(const std::string& name, const std::string& why) {
        if (!checkedPictures_.insert(upperCase(name)).second) return;
        const std::string file = resolved(name);
        auto resolve = [this](const std::string& n) { return m_->pathService().ResolvePath(n); };
        if (projectPictureUrl(root_, name, resolve).empty()) {
            add(file, "picture missing (" + why + "); add it at " + m_->resolutionSuffix + " pixels");
            return;
        }
        try {
            env_.files->loadPicture(resolve(name));
        } catch (const PlatformError& e) {
            add(file, e.description() + "; replace it by a GIF, BMP, PNG or SVG picture");
        }
    }

    void checkPictures() {
        const std::string& res = m_->resolutionSuffix;
        picture(ocx_ + "\\" + ocx_ + "_" + res + ".bmp", "background of the component");
        picture(ocx_ + "\\" + ocx_ + "_Shift_" + res + ".gif", "the fill buttons");
        for (const char* stem : {"ESC_small_", "OK_small_", "empty_"})
            picture(std::string("standard\\") + stem + res + ".gif", "the shift switches");
        picture("Standard\\F_Exit_" + res + ".gif", "footer key " + std::to_string(footer::discardKey));
        if (absentKey_) picture("Standard\\empty_" + res + ".gif", "footer keys not offered");
        for (const auto& [key, name] : footerPictures_) {
            if (key == footer::loginKey) {
                // Completed with the access level: one picture per level an operator can have.
                for (int level : levels_)
                    picture(name + std::to_string(level) + "_" + res + ".gif",
                            "footer key " + std::to_string(footer::loginKey) + " at access level " +
                                std::to_string(level));
            } else {
                picture(name, "footer key " + std::to_string(key) + " of [Footer]");
            }
        }
        if (levels_.count(footer::parameterModeLevel))
            picture("Standard\\F_engine_" + res + ".gif", "footer key " + std::to_string(footer::parameterModeKey) +
                                                          " at access level " +
                                                          std::to_string(footer::parameterModeLevel));
        if (machines_.size() > 1)
            for (size_t i = 0; i < machines_.size(); ++i)
                if (!machineNames_[i].empty())
                    picture("Standard\\Machinesymbol_" + machineNames_[i] + "_" + res + ".gif",
                            "footer key " + std::to_string(footer::nextMachineKey) + " on machine " +
                                std::to_string(machines_[i]));
        reports_.take();
    }

    void checkDataServer() {
        const std::string file = resolved(dcs::configuration);
        std::error_code ec;
        if (!fs::is_regular_file(root_ / file, ec)) {
            add(file, "missing: no machine has a data-server topic; add [M0<n>] Topic=<topic> for every machine");
            return;
        }
        for (int n : machines_) {
            const std::string section = dcs::machineSection(n);
            std::string topic = m_->LoadIniString(section, "Topic", dcs::configuration, false, false);
            if (topic.empty())
                add(file, "no Topic in [" + section + "] for machine " + std::to_string(n) + "; add Topic=<topic>");
            topics_.push_back(topic);
        }
        reports_.take();
    }

    void checkPresets() {
        const std::string name = ocx_ + "\\" + ocx_ + ".mdb";
        const std::string file = resolved(name);
        std::error_code ec;
        if (!fs::is_regular_file(root_ / file, ec)) {
            add(file, "missing: no limits and access levels; create it with: sqlite3 " + file +
                          " < preset_defs.sql (share/corvel/ of the installed station, docs/presets.md)");
            return;
        }
        int n = m_->INI_Datenbank_Einlesen(name, "0", "alle");
        auto reports = reports_.take();
        if (!reports.empty()) {
            // The first report says why the file cannot be read; an Access file's names the conversion.
            const std::string& why = reports.front();
            add(file, why.find(accessConversionCommand) != std::string::npos
                          ? why
                          : why + "; replace it with an SQLite preset file (docs/presets.md)");
            return;
        }
        if (n == 0)
            add(file, "no presets of machine type 0 in PRESET_DEFS; add the rows stunden, minuten, freigabe, ziel");
        for (const char* preset : planPresets) {
            if (n == 0) break;
            int p = MService::INI_Daten_Lesen(*m_, preset, 0);
            if (p <= 0) {
                add(file, std::string("no row \"") + preset +
                              "\" of machine_type 0 and offset_or_bitno 0 in PRESET_DEFS; add it");
                continue;
            }
            const PresetRecord& r = m_->presetTable.at(static_cast<size_t>(p - 1));
            if (!(r.abs_min <= r.Min && r.Min <= r.Max && r.Max <= r.abs_max))
                add(file, std::string("row \"") + preset + "\": the limits must hold abs_min <= Min <= Max <= abs_max");
        }
        reports_.take();
    }

    void checkModbus() {
        const std::string file = settings_.modbusMapping;
        std::error_code ec;
        const bool used = settings_.backend == "modbus";
        if (!fs::exists(root_ / file, ec)) {
            if (used) add(file, "missing: the modbus back end has no controllers; add the mapping (docs/modbus.md)");
            return;
        }
        modbus::Mapping mapping;
        try {
            mapping = modbus::parseMapping(readFile(root_ / file), file);
        } catch (const std::exception& e) {
            add(file, withoutSource(e.what(), file) + "; correct the mapping (docs/modbus.md)");
            return;
        }
        if (!used) return;
        for (size_t i = 0; i < topics_.size(); ++i)
            if (!topics_[i].empty() && !mapping.find(topics_[i]))
                add(file, "no section [" + topics_[i] + "] for machine " + std::to_string(machines_[i]) +
                              "; add its controller and blocks");
    }

    // The embedded controller's table: a file that is not one stops the station at start.
    void checkControllerTable() {
        const std::string file = settings_.controllerFile;
        std::error_code ec;
        if (!fs::exists(root_ / file, ec)) return;  // an empty table, made on the first write
        try {
            dataserver::parseTable(readFile(root_ / file), file);
        } catch (const std::exception& e) {
            add(file, withoutSource(e.what(), file) +
                          "; correct it or move it aside (the controller table: docs/embedded-controller.md)");
        }
    }

    CheckTarget target_;
    fs::path folder_, root_;
    UserIds user_;
    std::set<fs::path> refused_;  // paths the user may not use, each named once
    std::vector<CheckProblem> out_;
    bool settingsOk_ = true;
    std::set<std::string> present_;  // host files that were read
    StationSettings settings_;
    TextTable texts_;
    std::map<std::string, Variant> variables_;
    Reports reports_;
    Environment env_;
    std::unique_ptr<DatabaseEngine> presets_;
    std::unique_ptr<MGlobal> m_;
    std::string ocx_;
    std::vector<int> machines_;
    std::vector<std::string> machineNames_;
    std::vector<std::string> topics_;
    std::set<int> levels_;
    std::set<int> offered_;
    bool absentKey_ = false;
    std::map<int, std::string> footerPictures_;
    std::set<std::string> checkedPictures_;
};

}  // namespace

CheckTarget checkTarget(const std::string& project, const std::optional<std::string>& user) {
    CheckTarget t{project, project, ""};
    std::error_code ec;
    const bool plainName = project.find('/') == std::string::npos && project != "." && project != "..";
    if (!fs::is_directory(t.folder, ec) && plainName && !project.empty()) t.folder = fs::path(serviceProjects) / project;
    if (user) {
        if (!userNamed(*user)) throw std::invalid_argument("--user " + *user + ": there is no such user");
        t.user = *user;
        return t;
    }
    fs::path real = fs::weakly_canonical(t.folder, ec);
    if (!ec && real.parent_path() == serviceProjects && userNamed(serviceUser)) t.user = serviceUser;
    else t.user = ownerName(t.folder);
    if (t.user.empty() || !userNamed(t.user)) {
        const passwd* self = getpwuid(geteuid());
        t.user = self ? self->pw_name : "root";
    }
    return t;
}

std::vector<CheckProblem> checkProject(const CheckTarget& target) { return Checker(target).run(); }

std::string problemLines(const std::vector<CheckProblem>& problems) {
    std::string out;
    for (const auto& p : problems) out += p.file + (p.warning ? ": warning: " : ": ") + p.problem + "\n";
    return out;
}

std::string problemJson(const std::vector<CheckProblem>& problems, const CheckTarget& target) {
    nlohmann::json list = nlohmann::json::array();
    bool ok = true;
    for (const auto& p : problems) {
        list.push_back({{"file", p.file}, {"problem", p.problem}, {"severity", p.warning ? "warning" : "error"}});
        ok = ok && p.warning;
    }
    nlohmann::json j{{"ok", ok}, {"project", target.folder.string()}, {"user", target.user}, {"problems", list}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace corvel::host
