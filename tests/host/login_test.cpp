// Operators logging in: the PIN hash, the lockout after wrong PINs, the hash
// tool's entries, and what a login and a logout do to the station.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

TEST(Login, PinHashIsPbkdf2HmacSha256) {
    // The first 32 bytes of the published PBKDF2-HMAC-SHA256 vector ("passwd", "salt", 1 round).
    auto h = pinHash("passwd", {'s', 'a', 'l', 't'}, 1);
    EXPECT_EQ(h, bytesFromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", "v"));
}

TEST(Login, WrongPinsLockTheLoginForAWhile) {
    auto now = std::chrono::steady_clock::time_point{};
    Operator op = parseStationSettings(json{{"users", {userEntry("A", 5, "1234")}}}.dump(), "s").users[0];
    OperatorLogin login({op}, [&] { return now; });
    EXPECT_EQ(login.attempt("1234").outcome, OperatorLogin::Outcome::Accepted);
    EXPECT_EQ(login.attempt("1234", "B").outcome, OperatorLogin::Outcome::Refused);
    for (int i = 1; i < OperatorLogin::maxFailures; ++i)
        EXPECT_EQ(login.attempt("0000").outcome, OperatorLogin::Outcome::Refused);
    auto locked = login.attempt("1234");
    EXPECT_EQ(locked.outcome, OperatorLogin::Outcome::LockedOut);  // even the right PIN
    EXPECT_EQ(locked.secondsLeft, 30);
    now += OperatorLogin::lockoutTime;
    auto ok = login.attempt("1234");
    ASSERT_EQ(ok.outcome, OperatorLogin::Outcome::Accepted);
    EXPECT_EQ(ok.user->name, "A");
}

TEST(Login, TheHashToolWritesEntriesTheStationAccepts) {
    const char* source = std::getenv("CORVEL_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "CORVEL_SOURCE_DIR is not set";
    std::string command = "echo 4711 | python3 '" + std::string(source) +
                          "/scripts/corvel-pin-hash' Schichtleiter 5 --iterations 1000";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    auto settings = parseStationSettings(json{{"users", {json::parse(out)}}}.dump(), "tool output");
    OperatorLogin login(settings.users);
    EXPECT_EQ(login.attempt("4711").outcome, OperatorLogin::Outcome::Accepted);
    EXPECT_EQ(login.attempt("4712").outcome, OperatorLogin::Outcome::Refused);
}

TEST_F(StationTest, LoginSetsTheLevelAndRecreatesTheComponent) {
    start();
    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 3}}).status, 200);
    ASSERT_EQ(station->dialogs().open().size(), 1u);
    EXPECT_EQ(station->dialogs().open()[0].kind, "login");
    EXPECT_EQ(sent.back()["dialogs"][0]["kind"], "login");

    Reply wrong = event({{"control", "Login"}, {"pin", "1111"}});
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.body["code"], "wrong-pin");
    EXPECT_EQ(station->dialogs().open()[0].error, "wrong PIN");
    EXPECT_TRUE(station->screen().body["operator"].is_null());
    EXPECT_EQ(station->variables()["Ch-1.intern<.passwort>"], Variant(int32_t{3}));

    sent.clear();
    ASSERT_EQ(event({{"control", "Login"}, {"pin", shiftLeaderPin}}).status, 200);
    EXPECT_EQ(station->variables()["Ch-1.intern<.passwort>"], Variant(int16_t{5}));
    EXPECT_EQ(component().accessLevel, 5);  // read only at creation: a new instance
    for (const auto& d : station->dialogs().open()) EXPECT_NE(d.kind, "login");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front()["type"], "snapshot");
    EXPECT_EQ(station->health().body["accessLevel"], 5);
    nlohmann::json screen = station->screen().body;
    EXPECT_EQ(screen["accessLevel"], 5);
    EXPECT_TRUE(screen["operator"].is_string());
    // The start id stays the same across re-creations: only a new start changes it.
    EXPECT_EQ(screen["started"], station->health().body["started"]);
    EXPECT_EQ(screen["started"].get<std::string>().size(), 16u);

    ASSERT_EQ(event({{"control", "Logout"}}).status, 200);
    EXPECT_EQ(component().accessLevel, 3);
    EXPECT_TRUE(station->screen().body["operator"].is_null());
}

TEST_F(StationTest, NoRecreationWhileChangesArePending) {
    start();
    openKeypad(6, "0", "23");
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 14}}).status, 200);
    Corvel* before = &component();
    Reply login = event({{"control", "Login"}, {"pin", shiftLeaderPin}});
    EXPECT_EQ(login.status, 409);
    EXPECT_EQ(login.body["code"], "input-open");
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    Reply logout = event({{"control", "Logout"}});
    EXPECT_EQ(logout.status, 409);
    EXPECT_EQ(logout.body["code"], "changes-pending");
    EXPECT_EQ(&component(), before);
    EXPECT_EQ(component().Stunden(6).text(), "14");
}

}  // namespace
}  // namespace corvel::host::testing
