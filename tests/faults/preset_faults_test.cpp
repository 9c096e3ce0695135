// The preset database failing under a running station: another process holds
// it locked, its disk is read-only, or it is damaged when the station starts.
// The station goes on with the plan, the error log names the file and the
// reason, and the file keeps every preset it held.
#include <sqlite3.h>
#include <sys/wait.h>

#include <functional>

#include "faults/fault_station.h"

namespace corvel::testing {
namespace {

// The upper limit of the plan's targets (machine type 0) as the file holds it.
double storedTargetMax(const fs::path& file) {
    sqlite3* db = nullptr;
    double max = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT Max FROM PRESET_DEFS WHERE var_name = 'ziel' AND machine_type = 0", -1, &s,
                           nullptr);
        if (s && sqlite3_step(s) == SQLITE_ROW) max = sqlite3_column_double(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return max;
}

// Another program holding the file's exclusive lock until it is told to let go.
class LockingProcess {
public:
    explicit LockingProcess(const fs::path& file) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            sqlite3* db = nullptr;
            const bool locked =
                sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN EXCLUSIVE; UPDATE PRESET_DEFS SET Max = Max", nullptr,
                             nullptr, nullptr) == SQLITE_OK;
            if (!locked || ::write(fromChild[1], "x", 1) != 1) ::_exit(1);
            char c;
            (void)::read(toChild[0], &c, 1);  // until the test closes its end
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        release_ = toChild[1];
        char c = 0;
        locked_ = ::read(fromChild[0], &c, 1) == 1;
        ::close(fromChild[0]);
    }
    ~LockingProcess() { letGo(); }
    bool locked() const { return locked_; }
    void letGo() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

class PresetFaults : public FaultStation {
protected:
    void SetUp() override {
        FaultStation::SetUp();
        station.variables->values[hostvar::accessLevel] = Variant(int16_t{5});
    }
    // In parameter mode the operator sets the targets' limits; true when the input closed.
    bool confirmTargetLimits(double upper) {
        Corvel& c = *corvel;
        if (!c.parameterMode) key(4);
        c.Ziel_MouseDown(3, 1, 0, 0, 0);
        if (!c.IniEingabe.visible()) return false;
        c.IniEingabe.set(Prop::RequiredLevel, Variant(int16_t{2}));
        c.IniEingabe.set(Prop::LowerLimit, Variant(0.0));
        c.IniEingabe.set(Prop::UpperLimit, Variant(upper));
        c.IniEingabe_EingabeFertig();
        return !c.IniEingabe.visible();
    }
};

TEST_F(PresetFaults, ASaveThatCannotReachTheFileIsLoggedAndTheNextOneSaves) {
    struct Case {
        const char* what;
        std::function<std::function<void()>(PresetFaults&)> arrange;  // gives the release
        const char* logSays;
    } cases[] = {
        {"locked by another process",
         [](PresetFaults& t) -> std::function<void()> {
             auto lock = std::make_shared<LockingProcess>(t.presetFile);
             EXPECT_TRUE(lock->locked());
             return [lock] { lock->letGo(); };
         },
         "is locked by another program"},
        {"on a read-only disk",
         [](PresetFaults& t) -> std::function<void()> {
             auto disk = std::make_shared<FailingDisk>(t.presetFile.parent_path());
             disk->makeReadOnly();
             return [disk] { disk->heal(); };
         },
         "is read-only"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        writeProject();
        Corvel& c = start();
        ASSERT_EQ(c.parameterPresets(4).Max, 5000);
        std::function<void()> release = k.arrange(*this);

        ASSERT_TRUE(confirmTargetLimits(4000));
        EXPECT_NE(logText().find(k.logSays), std::string::npos) << logText();
        EXPECT_TRUE(c.Fußzeile.get(Prop::KeyEnabled, 11).toBool()) << "the footer is back";
        EXPECT_TRUE(c.planValid());

        release();
        EXPECT_EQ(storedTargetMax(presetFile), 5000);
        ASSERT_TRUE(confirmTargetLimits(4000));
        EXPECT_EQ(storedTargetMax(presetFile), 4000);
        EXPECT_EQ(start().parameterPresets(4).Max, 4000);
        stop();
    }
}

TEST_F(PresetFaults, ADamagedFileAtTheStartStillShowsThePlan) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        const char* logSays;
    } cases[] = {
        {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); },
         "Corvel.mdb' is damaged"},
        {"garbage", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << std::string(5000, '\x7f'); },
         "Corvel.mdb' is not an SQLite database"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        writeProject();
        k.spoil(presetFile);
        const std::string before = readFile(presetFile.string());
        Corvel& c = start();
        EXPECT_TRUE(c.planValid());
        EXPECT_EQ(c.Stunden(6).text(), "14");
        EXPECT_NE(logText().find(k.logSays), std::string::npos) << logText();
        EXPECT_EQ(module->presetCount, 0);
        c.Timer_Timer();
        EXPECT_EQ(readFile(presetFile.string()), before) << "a damaged file is never written";
        stop();
    }
}

}  // namespace
}  // namespace corvel::testing
