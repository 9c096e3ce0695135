// The INI model of the component's own file and the direct profile lookup.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/testkit/testkit.h"
#include "shell/mglobal.h"

namespace corvel {
namespace {

// Tests how MGlobal reads INI files, using files held in memory. A test stores text under iniPath
// and opens it by iniName, which the path service turns into iniPath; OpenIni fills the section
// and entry tables, and the InputIni functions search them. After an OpenIni that returns, even
// with false, CloseIni must come before the next open, while one that throws needs none. Failures
// are observed through the station, which collects error reports for the log and messages for the
// operator separately. LoadIniString is tested last; it asks the profile service instead of the
// tables.
const std::string iniName = "Corvel\\Corvel.ini";
const std::string iniPath = "/project/Corvel/Corvel.ini";

class IniTest : public ::testing::Test {
protected:
    // Must stay declared before m, which is built from its environment and has to be destroyed
    // first.
    testkit::Station station;
    std::unique_ptr<MGlobal> m = std::make_unique<MGlobal>(station.env());

    // Replaces the file's content and opens it, but does not close a model that is still loaded.
    // Without a CloseIni before it, a second call returns false.
    bool load(const std::string& content, bool showMessage = false) {
        station.files.files[iniPath] = content;
        return m->OpenIni(iniName, true, showMessage);
    }
    std::vector<testkit::ErrorReport>& reports() { return station.errorLog->reports; }
    std::vector<std::string>& messages() { return station.messages.shown; }
};

struct LookupCase {
    const char* what;
    const char* file;
    const char* section;
    const char* entry;
    const char* expected;  // nullptr: not found
};

TEST_F(IniTest, LookupsFollowTheLineRulesOfTheFile) {
    // The first = splits a line, and nothing is trimmed: "F3 = v" has the name "F3 " with its
    // blank and the value " v". The German literals are cut in two after \x9F because the
    // following e or E is a hex digit and would be drawn into the escape.
    const LookupCase cases[] = {
        {"plain entry", "[Footer]\nF3=F_key\n", "Footer", "F3", "F_key"},
        {"blank before = is part of the name", "[Footer]\nF3 = v\n", "Footer", "F3", nullptr},
        {"blank after = is part of the value", "[Footer]\nF3 = v\n", "Footer", "F3 ", " v"},
        {"value keeps blanks and quotes", "[Footer]\nF1= \"a\" \t\n", "Footer", "F1", " \"a\" \t"},
        {"second = belongs to the value", "[Footer]\na=b=c\n", "Footer", "a", "b=c"},
        {"leading = gives an empty name", "[Footer]\n=x\n", "Footer", "", "x"},
        {"section in any case", "[Footer]\nF1=x\n", "fOOTER", "F1", "x"},
        {"entry in any case", "[Footer]\nfone=x\n", "Footer", "FONE", "x"},
        {"German capitals", "[Maschine]\nGr\xC3\xB6\xC3\x9F" "e=7\n", "MASCHINE",
         "GR\xC3\x96\xC3\x9F" "E", "7"},
        {"bracket test comes first", "[A]\nx=[Word]\ny=1\n", "Word", "y", "1"},
        {"... so the line is no entry", "[A]\nx=[Word]\n", "A", "x", nullptr},
        {"line with [ but no ] is ignored", "[A]\n[Broken\ny=1\n", "A", "y", "1"},
        {"comment after the heading", "[Footer] ; keys\nF1=x\n", "Footer", "F1", "x"},
        {"text before [ is ignored", "xx[Footer]yy\nF1=x\n", "Footer", "F1", "x"},
        {"first ] after the [", "]a[Footer]b]\nF1=x\n", "Footer", "F1", "x"},
        {"first section of a name only", "[S]\na=1\n[s]\nb=2\n", "S", "b", nullptr},
        {"first entry of a name", "[S]\na=1\nA=2\n", "S", "a", "1"},
        {"entry before any heading", "F1=x\n[S]\n", "", "F1", nullptr},
        {"empty section does not see the next", "[Empty]\n[Next]\nF1=x\n", "Empty", "F1", nullptr},
        {"semicolon line with = is an entry", "[S]\n;F1=x\n", "S", ";F1", "x"},
        {"carriage returns dropped", "[S]\r\nF1=TRUE\r\n", "S", "F1", "TRUE"},
        {"missing section", "[S]\nF1=x\n", "T", "F1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs before the first load as well, when nothing is open yet, so closing an unloaded
        // model has to be harmless.
        m->CloseIni();
        ASSERT_TRUE(load(c.file));
        // A missing entry and an empty value both read as "". The nullptr cases can still be told
        // apart, since a wrong match in them would give text that is not empty.
        EXPECT_EQ(m->InputIniString(c.section, c.entry, false), c.expected ? c.expected : "");
    }
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(IniTest, BooleanIsTrueOnlyForTheWordTrue) {
    // Values are not trimmed, so the blank before or after TRUE in e and f is enough to make them
    // false. An empty value and a missing entry are false too.
    ASSERT_TRUE(load("[M]\na=TRUE\nb=true\nc=tRuE\nd=1\ne= TRUE\nf=TRUE \ng=\n"));
    for (const char* yes : {"a", "b", "c"}) EXPECT_TRUE(m->InputIniBoolean("M", yes, false)) << yes;
    for (const char* no : {"d", "e", "f", "g", "missing"})
        EXPECT_FALSE(m->InputIniBoolean("M", no, false)) << no;
}

TEST_F(IniTest, MissingEntryShowsOneMessageWithTheNamesAsPassed) {
    ASSERT_TRUE(load("[Footer]\nF1=x\n"));
    EXPECT_EQ(m->InputIniString("footer", "F9", true), "");
    EXPECT_FALSE(m->InputIniBoolean("Machine1", "F1", false));
    // The boolean lookup misses as well but was told to stay silent, so the count remains 1. The
    // message says [footer], as the caller wrote it, not [Footer] as in the file.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Section [footer] or Entry 'F9' in file '" + iniPath + "' not found");
}

TEST_F(IniTest, OpenIniMustBePairedWithCloseIni) {
    // A missing file is answered by OpenIni itself: no report, a message only when asked.
    EXPECT_FALSE(m->OpenIni("Corvel\\None.ini", true, false));
    // The failed open still counts as loaded, which is why the CloseIni below is needed before the
    // next attempt.
    EXPECT_TRUE(m->iniLoaded);
    EXPECT_TRUE(messages().empty());
    m->CloseIni();
    EXPECT_FALSE(m->OpenIni("Corvel\\None.ini", true, true));
    // The message shows the resolved path with forward slashes, not the name that was passed.
    EXPECT_EQ(messages(), std::vector<std::string>{"File '/project/Corvel/None.ini' not found"});
    EXPECT_TRUE(reports().empty());

    // Still loaded: even an existing file is refused and the model is emptied.
    m->CloseIni();
    ASSERT_TRUE(load("[S]\na=1\n"));
    EXPECT_FALSE(load("[S]\na=1\n"));
    EXPECT_EQ(m->InputIniString("S", "a", false), "");

    // CloseIni keeps the tables: lookups see the last content until the next open.
    m->CloseIni();
    ASSERT_TRUE(load("[S]\na=2\n"));
    m->CloseIni();
    EXPECT_FALSE(m->iniLoaded);
    EXPECT_EQ(m->InputIniString("S", "a", false), "2");
}

TEST_F(IniTest, NameRefusedByThePathServiceIsNeverOpened) {
    // The file exists under the raw name, so falling back to the unresolved name would find it and
    // the counts below would not be 0.
    station.files.files["..\\x.ini"] = "[S]\na=1\n";
    EXPECT_FALSE(m->OpenIni("..\\x.ini", true, true));
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].text.find("###OpenIni"), std::string::npos);
    EXPECT_EQ(messages(), std::vector<std::string>{"File '..\\x.ini' not found"});
    EXPECT_EQ(m->iniSectionCount, 0);
    EXPECT_EQ(m->iniEntryCount, 0);
}

std::string repeated(const std::string& line, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += line;
    return s;
}

// Lines are handed out until a given line, where reading fails.
class FailingLines : public testkit::MemoryFileSystem {
public:
    // The number of lines handed out before the error. With 2, the calls to next see 2, 1 and 0,
    // and the third throws. The default 0 fails on the first call, and a negative start never
    // meets 0 in these tests.
    int failAtLine = 0;
    std::unique_ptr<LineReader> openText(const std::string& path) override {
        struct Reader : LineReader {
            std::unique_ptr<LineReader> inner;
            int left;
            bool next(std::string& line) override {
                if (left-- == 0) throw PlatformError(57, "Device I/O error");
                return inner->next(line);
            }
        };
        auto r = std::make_unique<Reader>();
        // The qualified call reaches the base class; a plain openText would call this override
        // again without end.
        r->inner = MemoryFileSystem::openText(path);
        r->left = failAtLine;
        return r;
    }
};

TEST_F(IniTest, LoadThatCannotGoOnFailsToTheCallerAndLeavesTheModelEmpty) {
    struct Case {
        const char* what;
        std::string file;
        int failAtLine;  // 0: reading never fails
    };
    // The first two files are one over the limits of 1000 sections and 10000 entries, which
    // FullTablesStillLoad checks from the other side. In "x]y[z" a ] exists but none follows the
    // [. That ends the load, whereas a line with [ and no ] at all is skipped.
    const Case cases[] = {
        {"1001 sections", repeated("[S]\na=1\n", 1001), 0},
        {"10001 entries", "[S]\n" + repeated("a=1\n", 10001), 0},
        {"] only before [", "[S]\na=1\nx]y[z\n", 0},
        {"read error", "[S]\na=1\nb=2\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FailingLines files;
        files.files[iniPath] = c.file;
        // Turns the table's 0 for "never" into -1, because FailingLines would take 0 as a failure
        // on the first line.
        files.failAtLine = c.failAtLine > 0 ? c.failAtLine : -1;
        Environment env = station.env();
        // Points a copy of the environment at the local files. They are declared before module and
        // so outlive it.
        env.files = &files;
        MGlobal module(env);
        // In the read error case [S] and a=1 have already been read when the third line throws, so
        // the empty lookup below proves that a half-filled model is cleared.
        EXPECT_THROW(module.OpenIni(iniName, true, false), PlatformError);
        EXPECT_EQ(module.iniSectionCount, 0);
        EXPECT_EQ(module.iniEntryCount, 0);
        EXPECT_EQ(module.InputIniString("S", "a", false), "");
        // Not loaded: the next open of a sound file works without a CloseIni.
        files.files[iniPath] = "[S]\na=1\n";
        // Needed for the read error case: with 2 left in place, the two lines of the new file
        // would be read and the call that looks for a third would throw.
        files.failAtLine = -1;
        EXPECT_TRUE(module.OpenIni(iniName, true, false));
        EXPECT_EQ(module.InputIniString("S", "a", false), "1");
    }
}

TEST_F(IniTest, FullTablesStillLoad) {
    // 999 + 1 sections and 9999 + 1 entries fill both tables to the last slot. Finding z, the very
    // last entry, shows that this slot is searched too.
    std::string file = repeated("[S]\n", 999) + "[Last]\n" + repeated("a=1\n", 9999) + "z=end\n";
    ASSERT_TRUE(load(file));
    EXPECT_EQ(m->iniSectionCount, 1000);
    EXPECT_EQ(m->iniEntryCount, 10000);
    EXPECT_EQ(m->InputIniString("Last", "z", false), "end");
}

// A path service that maps drive names to a folder of its own, as the station's does.
struct DrivePaths : PathService {
    // Backslashes become slashes first, then a drive name loses its colon: C:\a\b.ini gives
    // /drives/C/a/b.ini. A name without a drive goes below /project/.
    std::string ResolvePath(const std::string& name) override {
        std::string p = name;
        for (auto& c : p)
            if (c == '\\') c = '/';
        if (p.size() > 2 && p[1] == ':') return "/drives/" + p.substr(0, 1) + p.substr(2);
        return "/project/" + p;
    }
    bool permission() override { return true; }
};

TEST_F(IniTest, LoadIniStringAsksTheProfileServiceForTheRightFile) {
    Environment env = station.env();
    env.createPathService = [] { return std::make_unique<DrivePaths>(); };
    MGlobal module(env);
    // The keys run file, section, entry, while LoadIniString takes section, entry, file.
    auto& profiles = station.files.profiles;
    profiles[{"/drives/C/VelmoDCS/VDcs.ini", "M01", "Topic"}] = "M01";
    profiles[{"plain.ini", "S", "k"}] = "as given";
    profiles[{"/project/Corvel/x.ini", "S", "k"}] = "resolved";
    profiles[{"/project/long.ini", "S", "k"}] = std::string(300, 'x');

    // Drive names reach their folder even without path resolution.
    EXPECT_EQ(module.LoadIniString("M01", "Topic", "C:\\VelmoDCS\\VDcs.ini", false, true), "M01");
    EXPECT_EQ(module.LoadIniString("S", "k", "plain.ini", false, true), "as given");
    EXPECT_EQ(module.LoadIniString("S", "k", "Corvel\\x.ini", true, true), "resolved");
    // The fourth argument asks for path resolution, so long.ini is looked up below /project/. Of
    // the 300 characters stored, 254 come back.
    EXPECT_EQ(module.LoadIniString("S", "k", "long.ini", true, true), std::string(254, 'x'));
    EXPECT_TRUE(messages().empty());

    EXPECT_EQ(module.LoadIniString("M02", "Topic", "C:\\VelmoDCS\\VDcs.ini", false, false), "");
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(module.LoadIniString("M02", "Topic", "C:\\VelmoDCS\\VDcs.ini", false, true), "");
    // The same miss was silent with the last argument false. The message repeats the file name as
    // passed, although the lookup used the path below /drives/.
    EXPECT_EQ(messages(), std::vector<std::string>{"File 'C:\\VelmoDCS\\VDcs.ini' or Section [M02] "
                                                   "or Entry 'Topic' not found"});
    EXPECT_TRUE(reports().empty());
}

TEST_F(IniTest, LoadIniStringOfARefusedNameReportsAndAsksNothing) {
    // Stored under the raw name, so "outside" would come back if the profile service were asked
    // with the refused name unchanged.
    station.files.profiles[{"..\\x.ini", "S", "k"}] = "outside";
    EXPECT_EQ(m->LoadIniString("S", "k", "..\\x.ini", true, true), "");
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].text.find("###LoadIniString"), std::string::npos);
    EXPECT_EQ(messages().size(), 1u);
}

}  // namespace
}  // namespace corvel
