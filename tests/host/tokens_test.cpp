// Panel tokens from outside: which requests a token names a panel for (a
// browser's cookie only as the station issued it, to that address; a program's
// token only as the header), the token renewed at every login, duplicate
// cookies, the cookie over TLS, and tokens that nearly match a live one.
#include <gtest/gtest.h>

#include "host/net/api.h"
#include "panel_fixture.h"

namespace corvel::host::testing {
namespace {

constexpr const char* page = "http://127.0.0.1:8080";
constexpr const char* host = "127.0.0.1:8080";
constexpr const char* browserAddress = "10.0.0.5";

class TokenTest : public PanelTest {
protected:
    std::unique_ptr<Api> api;
    std::vector<int> displaysEnded;

    void SetUp() override {
        PanelTest::SetUp();
        startPanels();
        station->setDisplaysEnd([this](int panel) { displaysEnded.push_back(panel); });
        api = std::make_unique<Api>(*station, std::nullopt);
        api->setPort(8080);
    }
    // POST /api/panel: from the station's page (origin set) or from a program.
    HttpResponse openOver(const std::string& origin, const std::string& address, const std::string& cookie = "",
                          bool secure = false) {
        return api->handle({"POST", "/api/panel", "", origin, host, std::nullopt, cookie, address, secure});
    }
    static std::string tokenOf(const HttpResponse& r) { return json::parse(r.body).value("panel", std::string()); }
    static std::string setCookieOf(const HttpResponse& r) {
        for (const auto& [name, value] : r.headers)
            if (name == "Set-Cookie") return value;
        return "";
    }
    HttpResponse screenBy(std::optional<std::string> header, const std::string& cookie,
                          const std::string& address = browserAddress, bool secure = false) {
        return api->handle({"GET", "/api/screen", "", "", host, std::move(header), cookie, address, secure});
    }
    HttpResponse loginBy(std::optional<std::string> header, const std::string& cookie,
                         const std::string& address = browserAddress) {
        json body = {{"control", "Login"}, {"pin", shiftLeaderPin}};
        return api->handle({"POST", "/api/event", body.dump(), page, host, std::move(header), cookie, address});
    }
};

TEST_F(TokenTest, ABrowsersCookieCountsOnlyAsIssuedToItAndAProgramsTokenOnlyAsTheHeader) {
    HttpResponse browser = openOver(page, browserAddress);
    ASSERT_EQ(browser.status, 200) << browser.body;
    std::string cookieToken = tokenOf(browser);
    EXPECT_EQ(setCookieOf(browser), "corvel_panel=" + cookieToken + "; HttpOnly; SameSite=Strict; Path=/");
    HttpResponse program = openOver("", browserAddress);
    ASSERT_EQ(program.status, 200) << program.body;
    std::string programToken = tokenOf(program);
    EXPECT_EQ(setCookieOf(program), "") << "a program names its panel by the header; it gets no cookie";

    struct Case {
        const char* what;
        std::optional<std::string> header;
        std::string cookie;
        std::string address;
        int status;
    } cases[] = {
        {"the browser's cookie from its address", std::nullopt, "corvel_panel=" + cookieToken, browserAddress, 200},
        {"the browser's cookie from another address", std::nullopt, "corvel_panel=" + cookieToken, "10.6.6.6", 401},
        {"a program's token planted as a cookie", std::nullopt, "corvel_panel=" + programToken, browserAddress, 401},
        {"a program's token as the header", programToken, "", "10.6.6.6", 200},
        {"the browser's token as the header", cookieToken, "", browserAddress, 200},
        {"the cookie twice, the same", std::nullopt, "corvel_panel=" + cookieToken + "; corvel_panel=" + cookieToken,
         browserAddress, 400},
        {"the cookie twice, another added", std::nullopt,
         "corvel_panel=" + programToken + "; theme=dark; corvel_panel=" + cookieToken, browserAddress, 400},
    };
    for (const Case& c : cases) {
        HttpResponse r = screenBy(c.header, c.cookie, c.address);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        if (c.status == 200) {
            EXPECT_NE(json::parse(r.body)["panel"], 1) << c.what << ": not the local panel";
        }
    }

    // A page whose cookie names a program's panel, or a panel issued to another address,
    // gets a panel of its own instead of joining that one.
    HttpResponse attacker = openOver(page, "10.6.6.6");
    for (const std::string& planted : {programToken, tokenOf(attacker)}) {
        HttpResponse fresh = openOver(page, browserAddress, "corvel_panel=" + planted);
        ASSERT_EQ(fresh.status, 200);
        EXPECT_NE(tokenOf(fresh), planted);
    }
    // A reload of the browser comes back to its own panel.
    EXPECT_EQ(tokenOf(openOver(page, browserAddress, "corvel_panel=" + cookieToken)), cookieToken);
    EXPECT_EQ(openOver(page, browserAddress, "corvel_panel=a; corvel_panel=b").status, 400);
}

TEST_F(TokenTest, ALoginRenewsTheTokenTheOldOneEndsAndItsDisplaysGo) {
    std::string before = tokenOf(openOver(page, browserAddress));
    Panel* panel = station->panelFor(before);
    ASSERT_NE(panel, nullptr);
    std::string oldCookie = "corvel_panel=" + before;

    HttpResponse login = loginBy(std::nullopt, oldCookie);
    ASSERT_EQ(login.status, 200) << login.body;
    std::string after = tokenOf(login);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    EXPECT_EQ(setCookieOf(login), "corvel_panel=" + after + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_EQ(displaysEnded, std::vector<int>{panel->number}) << "the displays of the old token go";

    // Whoever was given the old token, as a header or planted as a cookie, has nothing now.
    EXPECT_EQ(screenBy(before, "").status, 401);
    EXPECT_EQ(screenBy(std::nullopt, oldCookie).status, 401);
    EXPECT_EQ(station->displayPanel(panel->number, before), nullptr) << "a display of the old token acts no more";
    HttpResponse mine = screenBy(std::nullopt, "corvel_panel=" + after);
    ASSERT_EQ(mine.status, 200);
    EXPECT_EQ(json::parse(mine.body)["accessLevel"], 5);
    EXPECT_EQ(station->displayPanel(panel->number, after), panel);

    // A program's panel: the new token in the body only; the local panel has none to renew.
    std::string program = tokenOf(openOver("", browserAddress));
    HttpResponse programLogin = loginBy(program, "");
    ASSERT_EQ(programLogin.status, 200);
    EXPECT_NE(tokenOf(programLogin), program);
    EXPECT_EQ(setCookieOf(programLogin), "");
    EXPECT_EQ(screenBy(program, "").status, 401);
    EXPECT_EQ(screenBy(tokenOf(programLogin), "").status, 200);
    HttpResponse local = loginBy(std::nullopt, "");
    ASSERT_EQ(local.status, 200);
    EXPECT_FALSE(json::parse(local.body).contains("panel"));

    // Over the WebSocket a login could not hand the new token over: it is refused.
    std::optional<std::string> refused = api->message(json{{"control", "Login"}, {"pin", shiftLeaderPin}}.dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(json::parse(*refused)["status"], 400);
}

TEST_F(TokenTest, OverTlsTheCookieIsHostPrefixedAndSecure) {
    const std::string securePage = "https://127.0.0.1:8080";
    HttpResponse opened = openOver(securePage, browserAddress, "", true);
    ASSERT_EQ(opened.status, 200);
    std::string token = tokenOf(opened);
    EXPECT_EQ(setCookieOf(opened), "__Host-corvel_panel=" + token + "; HttpOnly; Secure; SameSite=Strict; Path=/");
    HttpResponse mine = screenBy(std::nullopt, "__Host-corvel_panel=" + token, browserAddress, true);
    ASSERT_EQ(mine.status, 200);
    EXPECT_NE(json::parse(mine.body)["panel"], 1);
    // A cookie without the prefix names no panel over TLS: a plain page could have set it.
    EXPECT_EQ(json::parse(screenBy(std::nullopt, "corvel_panel=" + token, browserAddress, true).body)["panel"], 1);
    EXPECT_EQ(screenBy(std::nullopt, "__Host-corvel_panel=" + token + "; __Host-corvel_panel=" + token, browserAddress,
                       true)
                  .status,
              400);
}

// Tokens that nearly are a live one name no panel, as the header and as the cookie.
TEST_F(TokenTest, NearMissesOfALiveTokenAreUnknown) {
    std::string live = tokenOf(openOver(page, browserAddress));
    ASSERT_EQ(live.size(), 48u);
    std::string otherDigit = live;
    otherDigit[17] = otherDigit[17] == 'a' ? 'b' : 'a';
    std::string lastDigit = live;
    lastDigit.back() = lastDigit.back() == '0' ? '1' : '0';
    const std::vector<std::pair<const char*, std::string>> misses = {
        {"empty", ""},
        {"one hex digit changed", otherDigit},
        {"the last hex digit changed", lastDigit},
        {"one character cut", live.substr(0, live.size() - 1)},
        {"the first character cut", live.substr(1)},
        {"one character added", live + "0"},
        {"in capitals", [&] {
             std::string upper = live;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }()},
    };
    for (const auto& [what, token] : misses) {
        if (token == live) continue;  // capitals of a token without letters
        HttpResponse byHeader = screenBy(token, "");
        EXPECT_EQ(byHeader.status, 401) << what << " as the header";
        HttpResponse byCookie = screenBy(std::nullopt, "corvel_panel=" + token);
        EXPECT_EQ(byCookie.status, 401) << what << " as the cookie";
        EXPECT_EQ(json::parse(byCookie.body)["code"], "unknown-panel") << what;
    }
    EXPECT_EQ(screenBy(live, "").status, 200);
    EXPECT_EQ(screenBy(std::nullopt, "corvel_panel=" + live).status, 200);
}

}  // namespace
}  // namespace corvel::host::testing
