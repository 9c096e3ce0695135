/*
 * Checks how ControllerTable keeps its cells in a JSON file and tells subscribers about changes. A
 * write goes to a temporary file that is then renamed over the real one, so the tests break it off
 * at different stages and compare file and memory with the state before. Most checks open a second
 * table on the same path, because that one can know only what reached the disk. Notifications are
 * jobs in the PostQueue and run when a test drains it.
 */
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "dataserver/support.h"
#include "platform/error.h"

namespace corvel::testing {
namespace {

using dataserver::AtomicStage;
using dataserver::ControllerTable;

class Table : public ::testing::Test {
protected:
    ScratchFolder folder;
    PostQueue queue;
    std::string path = folder.file("controller.json");

    // Each call reads the file anew. Used as a temporary, the table is gone at the end of the
    // statement, so nothing carries over in memory to the next one.
    std::unique_ptr<ControllerTable> open() {
        return std::make_unique<ControllerTable>(path, queue.poster());
    }
};

TEST_F(Table, KeepsEveryKindOfValueAcrossANewTableOnTheSameFile) {
    // The item below spreads these row by row: b19 and c19, b20 and c20, then a1 and b1. Null is a
    // stored value, unlike Empty, which stands for a cell that is not there.
    std::vector<Variant> written = {Variant(Date{0.25}), Variant(1500.5), Variant(int16_t{16}),
                                    Variant("Früh"),     Variant(true),   Variant(Null{})};
    open()->setCells("M01_pp!b19-c20,a1-b1", written);
    open()->setCells("M02_pp!b1", {Variant(8.0)});

    auto again = open();
    std::vector<Variant> read = again->values("M01_pp!b19-c20,a1-b1");
    EXPECT_EQ(read[0], Variant(Date{0.25}));
    EXPECT_EQ(read[1], Variant(1500.5));
    EXPECT_EQ(read[2].toInt32(), 16);
    EXPECT_EQ(read[3], Variant("Früh"));
    EXPECT_EQ(read[4], Variant(true));
    EXPECT_TRUE(read[5].isNull());
    // The same cell name under another topic is a cell of its own: M01 holds Null in b1 and M02
    // holds 8.
    EXPECT_EQ(again->values("M02_pp!b1")[0], Variant(8.0));
    EXPECT_TRUE(again->values("M01_pp!z99")[0].isEmpty());
    // A date is stored as an object with a "date" key; as a bare 0.25 it could not be told from a
    // number when read back.
    EXPECT_NE(readFile(path).find("\"b19\": {\n        \"date\": 0.25"), std::string::npos);

    // Empty clears a cell, on disk too.
    again->setCells("M02_pp!b1", {Variant()});
    EXPECT_TRUE(open()->values("M02_pp!b1")[0].isEmpty());
}

TEST_F(Table, ACrashBeforeTheRenameLeavesTheOldFile) {
    struct Crash {};
    open()->setCells("M01_pp!b1", {Variant(int16_t{16})});
    const std::string before = readFile(path);
    for (AtomicStage stage :
         {AtomicStage::Open, AtomicStage::Write, AtomicStage::Sync, AtomicStage::Rename}) {
        auto table = open();
        // The hook runs before the work of its stage. Crash is no PlatformError, and the table
        // leaves its temporary file behind as a killed process would.
        table->setWriteHook([stage](AtomicStage s) {
            if (s == stage) throw Crash{};
        });
        EXPECT_THROW(table->setCells("M01_pp!b1", {Variant(int16_t{32})}), Crash);
        EXPECT_EQ(readFile(path), before);
        // Has to come before the next open(), which removes the leftover. A crash at Open comes
        // before the file is created, so there is none.
        EXPECT_EQ(std::filesystem::exists(dataserver::temporaryFileOf(path)), stage != AtomicStage::Open);
        EXPECT_EQ(open()->values("M01_pp!b1")[0].toInt32(), 16);
    }
    // The stale temporary file of the last crash is gone once the table is opened again.
    EXPECT_FALSE(std::filesystem::exists(dataserver::temporaryFileOf(path)));
    open()->setCells("M01_pp!b1", {Variant(int16_t{8})});
    EXPECT_EQ(open()->values("M01_pp!b1")[0].toInt32(), 8);
    EXPECT_FALSE(std::filesystem::exists(dataserver::temporaryFileOf(path)));
}

// A write the disk does not take fails with the reason, and the table keeps
// what the file holds.
TEST_F(Table, AWriteTheDiskRefusesChangesNothing) {
    rlimit saved{};
    struct Case {
        const char* what;
        std::function<void(ControllerTable&)> arrange;
        std::function<void()> undo;
        const char* reason;
    } cases[] = {
        {"disk full",
         [](ControllerTable& t) {
             // Thrown as a PlatformError, the failure takes the table's ordinary error path, which
             // removes the temporary file.
             t.setWriteHook([](AtomicStage s) {
                 if (s == AtomicStage::Write)
                     throw PlatformError(75, "Cannot write \"x.tmp\": No space left on device");
             });
         },
         [] {}, "No space left"},
        {"file size limit",
         [&saved](ControllerTable&) {
             ::signal(SIGXFSZ, SIG_IGN);
             ::getrlimit(RLIMIT_FSIZE, &saved);
             // Only the soft limit drops to 64 bytes; with the hard limit kept, undo may raise it
             // again. SIGXFSZ is ignored above because by default it ends the process, whereas
             // ignored it lets the write fail with an error.
             rlimit small{64, saved.rlim_max};
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         [&saved] { ::setrlimit(RLIMIT_FSIZE, &saved); }, "Cannot write"},
        {"folder gone",
         [this](ControllerTable&) {
             std::filesystem::remove_all(folder.path());
             // A plain file in the folder's place makes every path below it impossible to create.
             writeFile(folder.path().string(), "not a folder");
         },
         [this] {
             std::filesystem::remove(folder.path());
             std::filesystem::create_directory(folder.path());
         },
         "Cannot create"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Starts each case without a table file, so that it holds just the 16 written next.
        std::filesystem::remove(path);
        open()->setCells("M01_pp!b1", {Variant(int16_t{16})});
        auto table = open();
        const std::string before = readFile(path);
        k.arrange(*table);
        try {
            // Covers a cell that exists and three that do not, so both an overwritten value and an
            // added one would show up below.
            table->setCells("M01_pp!b1-e1", std::vector<Variant>(4, Variant(1.0)));
            ADD_FAILURE() << "the write was reported as done";
        } catch (const PlatformError& e) {
            EXPECT_NE(e.description().find(k.reason), std::string::npos) << e.description();
        }
        // The size limit holds for the whole process and the missing folder for the next case, so
        // the arrangement is undone before anything else is checked.
        k.undo();
        EXPECT_EQ(table->values("M01_pp!b1")[0].toInt32(), 16);
        EXPECT_TRUE(table->values("M01_pp!c1")[0].isEmpty());
        EXPECT_TRUE(queue.empty());
        // The folder case comes back with an empty folder, so there is no file to compare; the 16
        // checked above is then held by the table's memory alone.
        if (std::filesystem::exists(path)) {
            EXPECT_EQ(readFile(path), before);
        }
        EXPECT_FALSE(std::filesystem::exists(dataserver::temporaryFileOf(path)));
    }
}

TEST_F(Table, AFileThatIsNoControllerTableIsNeitherReadNorOverwritten) {
    // Each text fails one step later than a looser reader might notice: syntax, outer type, format
    // name, version number and its type, type of the topics, then cell names (lower case, a single
    // cell) and cell values (no list, no unknown key).
    const char* files[] = {
        "{ not json",
        "[]",
        R"({"format": "other", "version": 1, "topics": {}})",
        R"({"format": "corvel-controller-table", "version": 2, "topics": {}})",
        R"({"format": "corvel-controller-table", "version": "1", "topics": {}})",
        R"({"format": "corvel-controller-table", "version": 1, "topics": []})",
        R"({"format": "corvel-controller-table", "version": 1, "topics": {"M01": {"B19": 1}}})",
        R"({"format": "corvel-controller-table", "version": 1, "topics": {"M01": {"b1-b2": 1}}})",
        R"({"format": "corvel-controller-table", "version": 1, "topics": {"M01": {"b1": [1]}}})",
        R"({"format": "corvel-controller-table", "version": 1, "topics": {"M01": {"b1": {"day": 1}}}})",
    };
    for (const char* text : files) {
        SCOPED_TRACE(text);
        writeFile(path, text);
        try {
            open();
            ADD_FAILURE() << "opened";
        } catch (const PlatformError& e) {
            EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
        }
        // A failed open leaves the text as it was, byte for byte.
        EXPECT_EQ(readFile(path), text);
    }
}

TEST_F(Table, RefusesValuesNoCellCanHoldAndWrongCounts) {
    auto table = open();
    table->setCells("M01_pp!b1", {Variant(int16_t{16})});
    // Too few and too many values come first, then values that JSON cannot carry (NaN, infinity,
    // bytes that are not UTF-8) or a cell does not take (an array), and last an item with an
    // upper-case column.
    struct Case {
        const char* item;
        std::vector<Variant> values;
    } cases[] = {
        {"M01_pp!b1-c1", {Variant(1.0)}},
        {"M01_pp!b1", {Variant(1.0), Variant(2.0)}},
        {"M01_pp!b1", {Variant(std::numeric_limits<double>::quiet_NaN())}},
        {"M01_pp!b1", {Variant(Date{std::numeric_limits<double>::infinity()})}},
        {"M01_pp!b1", {Variant::array1({Variant(1.0)})}},
        {"M01_pp!b1", {Variant(std::string("\xff\xfe"))}},
        {"M01_pp!B1", {Variant(1.0)}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.item);
        EXPECT_THROW(table->setCells(k.item, k.values), PlatformError);
        // Read through a new table, so it is the file that is shown to be unchanged.
        EXPECT_EQ(open()->values("M01_pp!b1")[0].toInt32(), 16);
    }
}

TEST_F(Table, NotifiesOverlappingSubscriptionsOnlyWhenTheQueueRuns) {
    auto table = open();
    std::map<std::string, int> heard;
    // The subscription lasts until it is ended by its handle, so ignoring the returned value keeps
    // it alive. The item is copied into the callback because the argument is gone by the time the
    // queue runs.
    auto watch = [&](const std::string& item) {
        return table->subscribe(parseItem(item), [&heard, item] { ++heard[item]; });
    };
    watch("M01_pp!b19-e25,g3-j9,b28-e34");
    watch("M01_pp!e25");
    watch("M01_pp!g12-j18");
    watch("M02_pp!b19-e25");
    auto ended = watch("M01_pp!b1-z99");
    EXPECT_TRUE(heard.empty());
    queue.drain();  // every subscription hears once at its start
    EXPECT_EQ(heard.size(), 5u);
    heard.clear();

    // Four cells are written, but a subscription hears once per write. The block meets b19-e25 in
    // the single corner cell e25; g12-j18 lies elsewhere, and M02 has the same cells under another
    // topic.
    table->setCells("M01_pp!e25-f26", std::vector<Variant>(4, Variant(1.0)));
    table->unsubscribe(ended);  // posted already, yet never delivered
    EXPECT_TRUE(heard.empty());
    queue.drain();
    EXPECT_EQ(heard,
              (std::map<std::string, int>{{"M01_pp!b19-e25,g3-j9,b28-e34", 1}, {"M01_pp!e25", 1}}));

    // Jobs of a table that is gone do nothing.
    table->setCells("M01_pp!e25", {Variant(2.0)});
    table.reset();
    queue.drain();
    // Still the 1 from the write before: the job was queued when the table went away, and draining
    // it called nobody.
    EXPECT_EQ(heard["M01_pp!e25"], 1);
}

}  // namespace
}  // namespace corvel::testing
