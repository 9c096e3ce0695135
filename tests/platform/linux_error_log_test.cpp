#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/error.h"
#include "platform/linux/error_log.h"
#include "platform/linux/scratch_folder.h"

namespace corvel {
namespace {

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void report(ErrorLog& log, double number, std::string description, std::string source,
            const std::string& text, bool first) {
    log.ErrMessage(number, description, source, text, first);
}

TEST(FileErrorLog, AppendsOneTimedLinePerReportAcrossLogs) {
    ScratchFolder folder;
    const auto file = folder.path() / "logs" / "errors.log";
    {
        FileErrorLog log(file);
        report(log, 91, "Object variable not set", "Corvel",
               "###U:### ###B:false### ###F:0###WerteLesen", true);
        // Read before closing: every report is on disk at once.
        EXPECT_EQ(linesOf(file).size(), 1u);
        report(log, -2147221504.0, "two\r\nlines \"quoted\"", "VDas", "###U:###Show", false);
        log.CloseMe();
    }
    FileErrorLog again(file);
    report(again, 53, "File not found", "FileSystem", "###U:###HoleDateiNamen", true);
    again.CloseMe();

    auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 3u);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    EXPECT_NE(lines[0].find("number=91 source=\"Corvel\" description=\"Object variable not set\" "
                            "report=\"###U:### ###B:false### ###F:0###WerteLesen\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("number=-2147221504 source=\"VDas\" "
                            "description=\"two\\x0D\\x0Alines \\\"quoted\\\"\""),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("number=53 source=\"FileSystem\""), std::string::npos) << lines[2];
}

TEST(FileErrorLog, FailsClearlyWhenTheFileCannotBeCreatedOrIsClosed) {
    ScratchFolder folder;
    const auto plain = folder.write("plain.txt", "x");
    try {
        FileErrorLog log(plain / "errors.log");
        FAIL() << "created below a plain file";
    } catch (const PlatformError& e) {
        EXPECT_NE(e.description().find((plain / "errors.log").string()), std::string::npos)
            << e.description();
    }

    FileErrorLog log(folder.path() / "errors.log");
    log.CloseMe();
    EXPECT_THROW(report(log, 5, "x", "Corvel", "###U:###X", false), PlatformError);
    log.CloseMe();  // a second close is harmless
}

TEST(FileErrorLog, KeepsWithinItsBoundAndOneOlderFile) {
    ScratchFolder folder;
    const auto file = folder.path() / "Corvel.log";
    const size_t bound = 2000;
    {
        FileErrorLog log(file, bound);
        for (int i = 0; i < 200; ++i) report(log, 6, "Overflow", "Corvel", "report " + std::to_string(i), false);
        log.CloseMe();
    }
    namespace fs = std::filesystem;
    const auto older = folder.path() / "Corvel.1.log";
    ASSERT_TRUE(fs::exists(older));
    EXPECT_LE(fs::file_size(file), bound);
    EXPECT_LE(fs::file_size(older), bound);
    EXPECT_FALSE(fs::exists(folder.path() / "Corvel.2.log"));
    auto lines = linesOf(file);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("report=\"report 199\""), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace corvel
