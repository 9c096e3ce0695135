// The embedded table kept bounded and safe: its limits, its temporary file
// (exclusive, no link followed, a leftover removed), the flushes each write
// really makes, and its file errors as reasons and link state.
#include <fcntl.h>

#include <filesystem>

#include "dataserver/links.h"
#include "dataserver/support.h"
#include "dataserver/operator_words.h"

namespace corvel::testing {
namespace {

using dataserver::ControllerTable;
using dataserver::DataServerError;
using dataserver::FailureReason;
using dataserver::LinkState;
using dataserver::TableLimits;
using dataserver::temporaryFileOf;

struct TableSafety : ::testing::Test {
    ScratchFolder folder;
    PostQueue queue;
    std::string path = folder.file("controller.json");

    std::shared_ptr<ControllerTable> open(TableLimits limits = {}) {
        return std::make_shared<ControllerTable>(path, queue.poster(), limits);
    }
};

TEST_F(TableSafety, ChangesBeyondTheLimitsAreRefusedAndChangeNothing) {
    auto table = open({2, 5});
    table->setCells("M01_pp!b1-c1", {Variant(1.0), Variant(2.0)});
    table->setCells("M02_pp!b1", {Variant(3.0)});
    const std::string before = readFile(path);
    struct Case {
        std::string item;
        std::vector<Variant> values;
        std::string says;
    } cases[] = {
        {"M03_pp!b1", {Variant(1.0)}, "holds at most 2 topics, and topic M03 would be one more"},
        {"M01_pp!b2-d2", {Variant(1.0), Variant(1.0), Variant(1.0)}, "holds at most 5 cells, and the write would make 6"},
    };
    for (const auto& c : cases) {
        try {
            table->setCells(c.item, c.values);
            ADD_FAILURE() << c.item << " was written";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.number(), dataserver::tableLimitError);
            EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
        }
        EXPECT_EQ(readFile(path), before);
        EXPECT_TRUE(table->values(c.item)[0].isEmpty());
    }
    // Within the limits all goes on: overwriting, and clearing to make room.
    table->setCells("M01_pp!b1-c1", {Variant(), Variant(9.0)});
    table->setCells("M02_pp!b2", {Variant(4.0)});
    EXPECT_EQ(open()->values("M02_pp!b1-b2"), (std::vector<Variant>{Variant(3.0), Variant(4.0)}));

    // Through the data server: a refusal with its reason.
    dataserver::EmbeddedDataServerFactory factory(table);
    FailureReason heard;
    factory.setFailureListener([&](const FailureReason& r) { heard = r; });
    try {
        factory.create()->WriteItem("M09_pp!b1", Variant::array1({Variant(1.0)}), 5000);
        ADD_FAILURE() << "written";
    } catch (const DataServerError& e) {
        EXPECT_EQ(e.reason().kind, FailureReason::Kind::Limit);
        EXPECT_EQ(heard, e.reason());
        EXPECT_EQ(operatorLine(e.reason(), "de"), "Steuerungstabelle voll: M09_pp!b1");
    }
}

// A link planted where the temporary file goes is removed, never followed;
// a leftover of a kill is removed when the table is opened.
TEST_F(TableSafety, TheTemporaryFileFollowsNoLinkAndLeavesNoLeftover) {
    const std::string victim = folder.file("victim");
    writeFile(victim, "keep me");
    auto table = open();
    std::filesystem::create_symlink(victim, temporaryFileOf(path));
    table->setCells("M01_pp!b1", {Variant(16.0)});
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(open()->values("M01_pp!b1")[0], Variant(16.0));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporaryFileOf(path))));

    writeFile(temporaryFileOf(path), "{\"half\": ");  // as a kill during the write leaves it
    auto again = open();
    EXPECT_FALSE(std::filesystem::exists(temporaryFileOf(path)));
    EXPECT_EQ(again->values("M01_pp!b1")[0], Variant(16.0));
}

// Records the calls, naming each file descriptor by the path it was opened with.
struct RecordingOps : dataserver::FileOps {
    std::map<int, std::string> names;
    std::vector<std::string> calls;
    int open(const std::string& p, int flags, mode_t mode) override {
        int fd = FileOps::open(p, flags, mode);
        names[fd] = std::filesystem::path(p).filename().string();
        calls.push_back("open " + names[fd]);
        return fd;
    }
    ssize_t write(int fd, const void* data, size_t size) override {
        if (calls.back() != "write " + names[fd]) calls.push_back("write " + names[fd]);
        return FileOps::write(fd, data, size);
    }
    int fsync(int fd) override {
        calls.push_back("fsync " + names[fd]);
        return FileOps::fsync(fd);
    }
    int close(int fd) override {
        calls.push_back("close " + names[fd]);
        return FileOps::close(fd);
    }
    int rename(const std::string& from, const std::string& to) override {
        calls.push_back("rename " + std::filesystem::path(from).filename().string() + " " +
                        std::filesystem::path(to).filename().string());
        return FileOps::rename(from, to);
    }
};

TEST_F(TableSafety, EveryWriteFlushesTheFileAndItsFolder) {
    auto table = open();
    auto ops = std::make_shared<RecordingOps>();
    table->setFileOps(ops);
    std::string folderName = folder.path().filename().string();
    for (int k = 0; k < 2; ++k) {
        ops->calls.clear();
        table->setCells("M01_pp!b1", {Variant(double(k))});
        EXPECT_EQ(ops->calls, (std::vector<std::string>{
                                  "open controller.json.tmp", "write controller.json.tmp",
                                  "fsync controller.json.tmp", "close controller.json.tmp",
                                  "rename controller.json.tmp controller.json", "open " + folderName,
                                  "fsync " + folderName, "close " + folderName}));
    }
}

// A write the file does not take makes the table's link refusing, with the
// reason; the next one that succeeds makes it connected again.
TEST_F(TableSafety, FileErrorsAreReasonsAndLinkState) {
    auto table = open();
    dataserver::EmbeddedDataServerFactory factory(table);
    std::vector<LinkState> changes;
    factory.setLinkListener([&](const LinkState& s) { changes.push_back(s); });
    EXPECT_EQ(factory.linkStateOf("M01").status, LinkState::Status::Connected);

    std::filesystem::create_directory(temporaryFileOf(path));
    auto s = factory.create();
    try {
        s->WriteItem("M01_pp!b1", Variant::array1({Variant(1.0)}), 5000);
        ADD_FAILURE() << "written";
    } catch (const DataServerError& e) {
        EXPECT_EQ(e.reason().kind, FailureReason::Kind::File);
        EXPECT_EQ(e.reason().osError, EISDIR);
        EXPECT_EQ(operatorLine(e.reason(), "en").rfind("File error (", 0), 0u) << operatorLine(e.reason(), "en");
    }
    queue.drain();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].status, LinkState::Status::Refusing);
    EXPECT_EQ(changes[0].backend, "embedded");
    ASSERT_TRUE(changes[0].reason);
    EXPECT_EQ(factory.linkStateOf("M01"), changes[0]);

    std::filesystem::remove(temporaryFileOf(path));
    s->WriteItem("M01_pp!b1", Variant::array1({Variant(1.0)}), 5000);
    queue.drain();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].status, LinkState::Status::Connected);
}

}  // namespace
}  // namespace corvel::testing
