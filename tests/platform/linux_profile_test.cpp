#include <gtest/gtest.h>

#include "platform/linux/file_system.h"
#include "platform/linux/scratch_folder.h"

namespace corvel {
namespace {

const std::string blanks(255, ' ');

class ProfileLookup : public ::testing::Test {
protected:
    std::string lookup(const std::string& content, const std::string& section,
                       const std::string& key, const std::string& defaultText = blanks,
                       int size = 255) {
        auto path = folder.write("profile.ini", content).string();
        return files.privateProfileString(section, key, defaultText, path, size);
    }
    ScratchFolder folder;
    LinuxFileSystem files;
};

TEST_F(ProfileLookup, FollowsTheUsualIniRules) {
    const std::string ini =
        "Topic=before any section\r\n"
        "; Topic=comment\r\n"
        "[M01]\r\n"
        "Topic=Line1\r\n"
        "  \tKey2 \t=  spaced value \t \r\n"
        "Quoted=\"  in quotes  \"\r\n"
        "Single='single'\r\n"
        "Unpaired=\"half'\r\n"
        "Twice=\"\"x\"\"\r\n"
        "Empty=\r\n"
        "Dup=first\r\n"
        "dup=second\r\n"
        "Eq=a=b\r\n"
        ";Commented=yes\r\n"
        "   ; Indented=yes\r\n"
        "no equals sign\r\n"
        "[broken heading\r\n"
        "After=still M01\r\n"
        "[  Spaced Section  ] trailing words\r\n"
        "Inner=1\n"
        "[m01]\n"
        "Topic=second section\n"
        "Other=only in the second\n";
    struct Case {
        const char* section;
        const char* key;
        const char* defaultText;
        const char* expected;
    } cases[] = {
        {"M01", "Topic", "", "Line1"},
        {"m01", "TOPIC", "", "Line1"},
        {"M01", "key2", "", "spaced value"},
        {"M01", "Quoted", "", "  in quotes  "},
        {"M01", "Single", "", "single"},
        {"M01", "Unpaired", "", "\"half'"},
        {"M01", "Twice", "", "\"x\""},
        {"M01", "Empty", "default", ""},
        {"M01", "Dup", "", "first"},
        {"M01", "Eq", "", "a=b"},
        {"M01", "After", "", "still M01"},
        {"M01", "Commented", "default", "default"},
        {"M01", "Indented", "default", "default"},
        {"M01", "no equals sign", "default", "default"},
        {"spaced section", "inner", "", "1"},
        // Only the first section of a name is searched.
        {"M01", "Other", "default", "default"},
        {"M02", "Topic", "default  ", "default"},
        {"", "Topic", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup(ini, c.section, c.key, c.defaultText), c.expected)
            << "[" << c.section << "] " << c.key;
}

TEST_F(ProfileLookup, CutsValuesAndDefaultsToTheBuffer) {
    const std::string ini = "[Long]\nV=" + std::string(300, 'v') + "\n";
    EXPECT_EQ(lookup(ini, "Long", "V"), std::string(254, 'v'));
    EXPECT_EQ(lookup(ini, "Long", "V", "", 4), "vvv");
    EXPECT_EQ(lookup(ini, "Long", "V", "", 1), "");
    EXPECT_EQ(lookup(ini, "Long", "V", "", 0), "");
    EXPECT_EQ(lookup(ini, "Long", "Missing", "  default text  ", 6), "  def");
    EXPECT_EQ(lookup(ini, "Long", "Missing"), "");
}

TEST_F(ProfileLookup, MissingOrUnreadableFilesGiveTheDefault) {
    EXPECT_EQ(files.privateProfileString("M01", "Topic", "dflt   ",
                                         (folder.path() / "missing.ini").string(), 255),
              "dflt");
    EXPECT_EQ(files.privateProfileString("M01", "Topic", blanks, folder.path().string(), 255), "");
    EXPECT_EQ(files.privateProfileString("M01", "Topic", "x", "", 255), "x");
}

TEST_F(ProfileLookup, SurvivesBinaryAndHugeContent) {
    std::string garbage(200 * 1024, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 % 251);
    for (auto& c : garbage)
        if (c == '\n') c = ' ';
    EXPECT_EQ(lookup(garbage + "\n[M01]\nTopic=after the garbage\n", "M01", "Topic"),
              "after the garbage");
    EXPECT_EQ(lookup(garbage, "M01", "Topic", "none"), "none");
    EXPECT_EQ(lookup("\xEF\xBB\xBF[M01]\r\nTopic=behind a byte order mark\r\n", "M01", "Topic"),
              "behind a byte order mark");
}

}  // namespace
}  // namespace corvel
