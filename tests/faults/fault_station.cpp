#include "faults/fault_station.h"

#include <algorithm>

namespace corvel::testing {

FailingDisk::FailingDisk(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    // Mounts made here stay in this process (ctest runs each test in a process of its own).
    privateMounts_ = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                     ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

FailingDisk::~FailingDisk() {
    heal();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void FailingDisk::ownDisk() {
    if (!privateMounts_ || mounted_) return;
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    ASSERT_TRUE(mounted_) << std::strerror(errno);
}

void FailingDisk::fill() {
    if (mounted_) {
        // Whatever room the disk has left goes to one file.
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        return;
    }
    ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead of ending the process
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small{512, saved_.rlim_max};
    limited_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    ASSERT_TRUE(limited_);
}

void FailingDisk::makeReadOnly() {
    readOnly_ = true;
    if (privateMounts_) {
        ASSERT_EQ(::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                          nullptr),
                  0)
            << std::strerror(errno);
        return;
    }
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
}

void FailingDisk::heal() {
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    limited_ = false;
    std::error_code ec;
    fs::remove(folder_ / "filler", ec);
    if (readOnly_) {
        if (privateMounts_)
            ::umount2(folder_.c_str(), 0);
        else
            fs::permissions(folder_, fs::perms::owner_all, ec);
    }
    readOnly_ = false;
}

void FaultStation::SetUp() {
    ComponentTest::SetUp();
    auto& v = station.variables->values;
    v[hostvar::timeInputAllowed] = Variant(true);
    station.language.texts["Standard.1000"] = "Data server does not answer";
    station.clock.set(2024, 1, 10, 10, 0, 0);  // a Wednesday morning
    writeProject();
    controllerHolds(planA);
}

void FaultStation::TearDown() { stop(); }

void FaultStation::writeProject() { testkit::writePlantProject(project); }

void FaultStation::controllerHolds(const Plan& p) {
    fs::create_directories(tableFile.parent_path());
    PostQueue own;
    dataserver::ControllerTable controller(tableFile.string(), own.poster());
    std::vector<Variant> times, switches, targets;
    for (int cell = 1; cell <= 28; ++cell) {
        times.emplace_back(timeSerial(startHour(p, cell), 0, 0));
        switches.emplace_back(switchedOn(p, cell) ? 1.0 : 0.0);
        targets.emplace_back(p.target);
    }
    controller.setCells(timesItem, times);
    controller.setCells(switchesItem, switches);
    controller.setCells(targetsItem, targets);
    controller.setCells("M01_pp!b11", {Variant(1.0)});
}

Corvel& FaultStation::start() {
    stop();
    table = std::make_shared<dataserver::ControllerTable>(tableFile.string(), queue.poster());
    factory = std::make_unique<dataserver::EmbeddedDataServerFactory>(table);
    presets = std::make_unique<SqlitePresetEngine>(presetOptions);
    Environment env = station.onProject(project.path());
    env.dataServers = factory.get();
    env.database = presets.get();
    module = std::make_unique<MGlobal>(env);
    corvel = std::make_unique<Corvel>(*module);
    corvel->UserControl_Initialize();
    corvel->UserControl_Resize();
    corvel->UserControl_Show();
    queue.drain();
    return *corvel;
}

void FaultStation::stop() {
    if (corvel) corvel->UserControl_Terminate();
    corvel.reset();
    module.reset();
    queue.clear();
    factory.reset();
    table.reset();
}

void FaultStation::enterHour(int cell, double hour) {
    corvel->Stunden_MouseDown(static_cast<int16_t>(cell), 1, 0, 0, 0);
    ASSERT_TRUE(corvel->Eingabemaske.visible()) << "the mask opens for cell " << cell;
    corvel->Pseudo.set(Prop::Value, Variant(hour));
    corvel->Eingabemaske_EingabeAenderung();
    corvel->Eingabemaske_Eingabefertig();
}

void FaultStation::enterPlan(const Plan& p) {
    Corvel& c = *corvel;
    for (int cell = 1; cell <= 28; ++cell) {
        c.Stunden(cell).setText(twoDigits(startHour(p, cell)));
        c.Minuten(cell).setText("00");
        c.shiftEnabled(cell - 1) = switchedOn(p, cell);
        c.Ziel(cell).setText(formatGeneral(p.target));
    }
    c.changesPending = true;
}

std::vector<Variant> FaultStation::fileValues(const std::string& item) {
    PostQueue own;
    return dataserver::ControllerTable(tableFile.string(), own.poster()).values(item);
}

char FaultStation::blockPlan(const std::string& item) {
    const std::vector<Variant> values = fileValues(item);
    auto holds = [&](const Plan& p) {
        for (int cell = 1; cell <= 28; ++cell) {
            const Variant& v = values.at(static_cast<size_t>(cell - 1));
            Variant want = item == timesItem      ? Variant(timeSerial(startHour(p, cell), 0, 0))
                           : item == switchesItem ? Variant(switchedOn(p, cell) ? 1.0 : 0.0)
                                                  : Variant(p.target);
            if (!(v == want)) return false;
        }
        return true;
    };
    return holds(planA) ? 'A' : holds(planB) ? 'B' : '?';
}

std::string FaultStation::logText() {
    std::ifstream in(project.path() / "Corvel.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FaultStation::shown(const std::string& part) {
    return std::any_of(messages().begin(), messages().end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

}  // namespace corvel::testing
