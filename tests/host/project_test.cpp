// Settings, language tables, dialogs and the files handed to browsers.
#include <gtest/gtest.h>

#include "host/station/dialogs.h"
#include "host/project/projectfiles.h"
#include "host/station/texttables.h"
#include "platform/linux/path_service.h"
#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

TEST(StationSettings, DefaultsAndTheUsersEntry) {
    auto s = parseStationSettings(json{{"port", 9000}, {"users", {userEntry("A", 5, "1")}}}.dump(), "s");
    EXPECT_EQ(s.listen, "127.0.0.1");
    EXPECT_EQ(s.port, 9000);
    EXPECT_EQ(s.language, "de");
    EXPECT_EQ(s.ocxName, "Corvel");
    EXPECT_EQ(s.controllerTopics, 64);
    EXPECT_EQ(s.controllerCells, 20000);
    EXPECT_TRUE(s.metrics);
    EXPECT_FALSE(s.metricsAllowRemote);
    EXPECT_EQ(s.tlsCertificate, "");
    EXPECT_TRUE(s.auditRequired) << "the trail comes first unless the project says otherwise";
    EXPECT_EQ(s.auditMaxRows, 0);
    EXPECT_EQ(s.auditMaxDays, 0);
    EXPECT_FALSE(stationName(s).empty()) << "the host's name";
    EXPECT_EQ(s.store, "sqlite");
    EXPECT_FALSE(s.mqtt) << "no broker unless the settings name one";
    ASSERT_EQ(s.users.size(), 1u);
    EXPECT_EQ(s.users[0].level, 5);
    EXPECT_EQ(s.users[0].hash, pinHash("1", s.users[0].salt, 1000));
}

TEST(StationSettings, MalformedFilesNameTheField) {
    auto user = [](json patch) {
        json u = userEntry("A", 5, "1");
        u.update(patch);
        return u;
    };
    struct Case {
        json settings;
        const char* mentions;
    } cases[] = {
        {json{{"port", 70000}}, "\"port\""},
        {json{{"port", "8080"}}, "\"port\""},
        {json{{"languages", json::array()}}, "\"languages\""},
        {json{{"language", "fr"}}, "\"language\""},
        {json{{"ocxName", "../Corvel"}}, "\"ocxName\""},
        {json{{"controllerFile", "/etc/plan.json"}}, "\"controllerFile\""},
        {json{{"controllerFile", "../plan.json"}}, "\"controllerFile\""},
        {json{{"permission", "yes"}}, "\"permission\""},
        {json{{"backend", "opcua"}}, "\"backend\""},
        {json{{"modbusMapping", "../mapping.json"}}, "\"modbusMapping\""},
        {json{{"controllerTopics", 0}}, "\"controllerTopics\""},
        {json{{"controllerCells", "many"}}, "\"controllerCells\""},
        {json{{"users", {user({{"hash", "abc"}})}}}, "hash"},
        {json{{"users", {user({{"hash", "00"}})}}}, "\"hash\""},
        {json{{"users", {user({{"iterations", 10}})}}}, "\"iterations\""},
        {json{{"users", {user({{"level", -1}})}}}, "\"level\""},
        {json{{"metrics", true}}, "\"metrics\""},
        {json{{"metrics", {{"allowRemote", "yes"}}}}, "\"metrics.allowRemote\""},
        {json{{"tls", {{"certificate", "host/cert.pem"}}}}, "\"tls\""},
        {json{{"tls", {{"certificate", ""}, {"key", "k.pem"}}}}, "\"certificate\""},
        {json{{"tls", "host/cert.pem"}}, "\"tls\""},
        {json{{"auditRequired", "no"}}, "\"auditRequired\""},
        {json{{"auditMaxRows", -1}}, "\"auditMaxRows\""},
        {json{{"auditMaxDays", 1.5}}, "\"auditMaxDays\""},
        {json{{"logLevel", "verbose"}}, "\"logLevel\""},
        {json{{"store", "mysql://db/plant"}}, "\"store\""},
        {json{{"store", "postgresql://db/plant?colour=blue"}}, "\"store\""},
        {json{{"store", "postgresql://corvel:s3cret@db/plant"}}, "\"store\" holds a password"},
        {json{{"store", "host=db password=s3cret"}}, "\"store\" holds a password"},
        {json{{"storePasswordFile", ""}}, "\"storePasswordFile\""},
        {json{{"station", "hall/1"}}, "\"station\""},
        {json{{"authorityLeaseSeconds", 1}}, "\"authorityLeaseSeconds\""},
        {json{{"pageUrl", "hall-1:8080"}}, "\"pageUrl\""},
        {json{{"mqtt", "mqtt://broker"}}, "\"mqtt\""},
        {json{{"mqtt", {{"url", "mqtt://broker"}}}}, "\"mqtt\""},
        {json{{"mqtt", {{"url", "mqtt://mes:secret@broker"}, {"plant", "werk"}}}}, "passwordFile"},
        {json{{"mqtt", {{"url", "http://broker"}, {"plant", "werk"}}}}, "mqtt"},
        {json{{"mqtt", {{"url", "mqtt://broker"}, {"plant", "werk/#"}}}}, "\"plant\""},
    };
    for (const auto& c : cases) {
        try {
            parseStationSettings(c.settings.dump(), "station.json");
            ADD_FAILURE() << "accepted " << c.settings.dump();
        } catch (const ProjectError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("station.json"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << "a refusal never quotes a secret";
        }
    }
    EXPECT_THROW(parseStationSettings("{\"port\": ", "s"), ProjectError);
    EXPECT_THROW(parseVariables("{\"a\": [1]}", "v"), ProjectError);
    EXPECT_THROW(parseTexts("{\"@Corvel.0\": \"x\"}", "t"), ProjectError);
}

// The trail's store: the station's own file unless the settings name the plant's server.
TEST(StationSettings, TheStoreIsTheStationsFileOrThePlantsServer) {
    const StationSettings defaults = parseStationSettings("{}", "s");
    EXPECT_EQ(defaults.store, "sqlite");
    EXPECT_FALSE(pgstore::isPostgres(defaults.store));
    EXPECT_EQ(stationName(defaults), pgstore::hostStationName());
    for (const char* store : {"postgresql://corvel@db.example:5432/plant", "host=db.example dbname=plant user=corvel"}) {
        SCOPED_TRACE(store);
        const StationSettings s = parseStationSettings(
            json{{"store", store}, {"storePasswordFile", "host/store.password"}, {"station", "hall-1"}}.dump(), "s");
        EXPECT_TRUE(pgstore::isPostgres(s.store));
        EXPECT_EQ(stationName(s), "hall-1");
        const pgstore::StoreSettings reach = storeSettings(s, "/srv/plant");
        EXPECT_EQ(reach.uri, store);
        EXPECT_EQ(reach.passwordFile, "/srv/plant/host/store.password");
        EXPECT_EQ(storeSettings(parseStationSettings(json{{"store", store}, {"storePasswordFile", "/etc/corvel/pw"}}.dump(),
                                                     "s"),
                                "/srv/plant")
                      .passwordFile,
                  "/etc/corvel/pw");
    }
}

// Where an editor finds the fault: line and column of the last character the parser read.
TEST(StationSettings, InvalidJsonNamesLineAndColumn) {
    struct Case {
        const char* text;
        const char* at;
    } cases[] = {
        {"{\n  \"port\": 8080,\n  \"listen\" \"0.0.0.0\"\n}", "at line 3, column 20"},
        {"{\"port\": 8080,}", "at line 1, column 15"},
        {"{\n  \"tls\": {\"certificate\": \"a.pem\"\n", "at line 3, column 1"},
        // A number no double holds is a fault of the file too, not an escape.
        {"{\n  \"port\": 1e999\n}", "at line 2, column 11: number overflow parsing '1e999'"},
    };
    for (const auto& c : cases) {
        try {
            parseStationSettings(c.text, "host/station.json");
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const ProjectError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("host/station.json is not valid JSON ") + c.at),
                      std::string::npos)
                << e.what();
        }
    }
}

// Keys the parser never asked for, in the settings and in their objects; an
// operator's entry may carry fields of its own.
TEST(StationSettings, UnknownKeysAreCollected) {
    json user = userEntry("A", 5, "1");
    user["note"] = "night shift";
    auto s = parseStationSettings(json{{"tsl", {{"certificate", "a.pem"}}},
                                       {"tls", {{"certificate", "a.pem"}, {"key", "a.key"}, {"chain", "b.pem"}}},
                                       {"metrics", {{"enable", false}}},
                                       {"logLevel", "debug"},
                                       {"users", {user}}}
                                      .dump(),
                                  "s");
    std::set<std::string> unknown(s.unknownKeys.begin(), s.unknownKeys.end());
    EXPECT_EQ(unknown, (std::set<std::string>{"tsl", "tls.chain", "metrics.enable"}));
    EXPECT_EQ(s.logLevel, "debug");

    // Every setting the demo project uses is one the parser knows.
    const char* source = std::getenv("CORVEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    auto demo = parseStationSettings(readFile(std::filesystem::path(source) / "demo/host/station.json"), "demo");
    EXPECT_TRUE(demo.unknownKeys.empty()) << demo.unknownKeys.front();
}

TEST(Project, MissingFilesGiveDefaultsAndWarnings) {
    ScratchFolder f;
    Project p = loadProject(f.path());
    // The count is exact: another optional file that warns when absent changes it.
    EXPECT_EQ(p.warnings.size(), 3u);
    EXPECT_TRUE(p.variables.empty());
    EXPECT_EQ(p.settings.port, 8080);
    // An empty folder is a usable project, a folder that does not exist is not.
    EXPECT_THROW(loadProject(f.path() / "none"), ProjectError);
}

TEST(Project, VariablesKeepTheirTypes) {
    auto v = parseVariables(R"({"i": 3, "d": 0.5, "s": "Presse1", "b": true, "big": 5000000000})", "v");
    EXPECT_EQ(v["i"], Variant(int32_t{3}));
    EXPECT_EQ(v["d"], Variant(0.5));
    EXPECT_EQ(v["s"], Variant("Presse1"));
    EXPECT_EQ(v["b"], Variant(true));
    // 5000000000 is above the int32 limit of 2147483647, so it becomes a double, which holds it
    // exactly.
    EXPECT_EQ(v["big"], Variant(5000000000.0));
}

TEST(LanguageTables, CurrentLanguageThenOtherLanguagesThenTheKey) {
    // "b" has no English text and "Standard.1101" no German one, so each lookup below takes a
    // different step of the fallback.
    LanguageTables t({{"a", {{"de", "A-de"}, {"en", "A-en"}}}, {"b", {{"de", "B-de"}}},
                      {"Standard.1101", {{"en", "Back"}}}},
                     {"de", "en"}, "en");
    EXPECT_EQ(t.text("a"), "A-en");
    EXPECT_EQ(t.text("b"), "B-de");
    EXPECT_EQ(t.text("@Corvel.99"), "@Corvel.99");
    // A key found in no language is shown as it is and also recorded as missing.
    EXPECT_EQ(t.missing().count("@Corvel.99"), 1u);
    EXPECT_EQ(t.footerText(1101), "Back");
    // Without an entry the bare number is the text, not the "Standard." key that was looked up.
    EXPECT_EQ(t.footerText(1102), "1102");
    EXPECT_FALSE(t.select("fr"));
    EXPECT_TRUE(t.select("de"));
    EXPECT_EQ(t.text("a"), "A-de");
}

TEST(LanguageTables, AKeyOfItsOwnOverridesTheSharedTextNumber) {
    LanguageTables t({{"Standard.10000", {{"de", "Änderung"}}}, {"Standard.10000.11", {{"de", "Verwerfen"}}}},
                     {"de"}, "de");
    // The second argument is tried first as a suffix, "Standard.10000.11". Index 10 has no such
    // key and falls back to "Standard.10000"; 10001 has neither, and its index is dropped from the
    // text shown.
    EXPECT_EQ(t.footerText(10000, 11), "Verwerfen");
    EXPECT_EQ(t.footerText(10000, 10), "Änderung");
    EXPECT_EQ(t.footerText(10000), "Änderung");
    EXPECT_EQ(t.footerText(10001, 11), "10001");
}

TEST(Dialogs, AnIdenticalOpenMessageIsCountedNotStacked) {
    Dialogs d;
    for (int i = 0; i < 28; ++i) d.show("Picture 'x.gif' can not be loaded !");
    d.show("other");
    ASSERT_EQ(d.open().size(), 2u);
    EXPECT_EQ(d.open()[0].count, 28);
    int first = d.open()[0].id;
    EXPECT_TRUE(d.close(first));
    EXPECT_FALSE(d.close(first));
    d.show("Picture 'x.gif' can not be loaded !");  // closed before: a new box
    EXPECT_EQ(d.open().back().count, 1);
    EXPECT_NE(d.open().back().id, first);
    int login = d.openLogin();
    EXPECT_EQ(d.openLogin(), login);
    d.refuseLogin("wrong PIN");
    EXPECT_EQ(d.toJson({}).back()["error"], "wrong PIN");
    d.closeLogins();
    EXPECT_EQ(d.open().size(), 2u);
}

class ProjectFiles : public ::testing::Test {
protected:
    void SetUp() override {
        f.write("Standard/OK.wmf", "wmf");
        f.write("Standard/OK.svg", "<svg/>");
        f.write("Standard/ESC.wmf", "wmf");
        f.write("Standard/Bild mit Leerzeichen.gif", "GIF89a");
        f.write("host/station.json", "{}");
        f.write("host/pic.gif", "GIF89a");
        f.write("plan.json", "{}");
        root = std::filesystem::canonical(f.path());
    }
    // The real path service: case-blind, never outside the project.
    ResolveName resolve = [this](const std::string& name) { return ProjectPathService(root).ResolvePath(name); };
    ScratchFolder f;
    // Canonical, so paths built from it match resolved ones even when the scratch folder lies
    // behind a symbolic link. The resolver above reads it when called, after SetUp has filled it.
    std::filesystem::path root;
};

TEST_F(ProjectFiles, PictureUrlsStayInTheProjectAndPreferADrawableFormat) {
    struct Case {
        std::string picture;
        std::string url;
    } cases[] = {
        {"Standard\\OK.wmf", "/project/Standard/OK.svg"},
        {"standard\\OK.wmf", "/project/Standard/OK.svg"},
        {"Standard\\ESC.wmf", "/project/Standard/ESC.wmf"},  // no fallback in the project
        {(root / "Standard/OK.svg").string(), "/project/Standard/OK.svg"},
        {"Standard\\Bild mit Leerzeichen.gif", "/project/Standard/Bild%20mit%20Leerzeichen.gif"},
        {"Standard\\missing.gif", ""},
        {"", ""},
        {"/etc/passwd", ""},
        {(root / "../outside.gif").string(), ""},
    };
    // An empty URL means no picture. OK.wmf gives OK.svg because that file lies beside it, and a
    // name in the wrong case comes back in the spelling on disk.
    for (const auto& c : cases) EXPECT_EQ(projectPictureUrl(root, c.picture, resolve), c.url) << c.picture;
}

// host/pic.gif exists and is a picture, so only the folder rule can refuse it. "Host/" and
// "%2e%2e" show that the rule has to hold for the decoded, resolved path and not for the text of
// the URL.
TEST_F(ProjectFiles, OnlyPicturesOutsideTheStationFolderAreServed) {
    struct Case {
        std::string url;
        bool served;
    } cases[] = {
        {"Standard/OK.svg", true},
        {"standard/OK.svg", true},
        {"Standard/Bild%20mit%20Leerzeichen.gif", true},
        {"host/pic.gif", false},
        {"Host/pic.gif", false},
        {"host/station.json", false},
        {"plan.json", false},
        {"Standard/../host/pic.gif", false},
        {"Standard/%2e%2e/host/pic.gif", false},
        {"%2Fetc%2Fpasswd", false},
        {"Standard/OK.svg%00.gif", false},
        {"Standard/%zz.gif", false},
        {"", false},
    };
    // These URLs lack the "/project/" prefix that projectPictureUrl puts in front.
    for (const auto& c : cases) EXPECT_EQ(projectFile(root, c.url, resolve).has_value(), c.served) << c.url;
}

TEST_F(ProjectFiles, PageFilesStayInTheirFolder) {
    f.write("web/index.html", "<html>");
    f.write("web/.secret", "x");
    auto web = root / "web";
    EXPECT_EQ(pageFile(web, "/"), web / "index.html");
    EXPECT_EQ(pageFile(web, "/index.html"), web / "index.html");
    // Apart from missing.js these name files that exist, so they are refused for their form:
    // leaving the folder, a leading dot, or no leading slash.
    for (const char* bad : {"/../plan.json", "/.secret", "/%2e%2e/plan.json", "/missing.js", "index.html"})
        EXPECT_FALSE(pageFile(web, bad)) << bad;
}

}  // namespace
}  // namespace corvel::host::testing
