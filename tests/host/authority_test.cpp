// The operating authority is held by an operator acting: it goes after
// authorityIdleSeconds without a press (however long a display stays or health is
// polled), a panel of authorityTakeoverLevel takes it over after a question, and
// an idle login warns before it ends. Whatever was not written becomes a draft on
// the trail that the panel, or whoever took over, loads again as pending edits.
#include <gtest/gtest.h>

#include <fstream>

#include "audit/store.h"
#include "panel_fixture.h"

namespace corvel::host::testing {
namespace {

using audit::Row;
constexpr int green = 0x008000;
const std::string operatorPin = "1379";  // Bediener, level 3

class AuthorityTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        settings(json::object());
    }
    void settings(const json& more) {
        json s = json::parse(std::ifstream(folder.path() / "host/station.json"));
        s["users"].push_back(userEntry("Bediener", 3, operatorPin));
        s.update(more);
        folder.write("host/station.json", s.dump());
    }
    Panel& shown(const std::string& address) {
        Panel& p = open(address);
        station->displayConnected(p, true);
        return p;
    }
    // The newest row of the kind.
    std::optional<Row> newest(const std::string& kind) {
        audit::RowFilter f;
        for (auto& r : station->trail()->rows(f))
            if (r.kind == kind) return r;
        return std::nullopt;
    }
    const Dialog* dialog(Panel& p, const std::string& name) { return p.dialogs.named(name); }
    Reply answer(Panel& p, const std::string& name, const std::string& answer) {
        const Dialog* d = dialog(p, name);
        if (!d) {
            ADD_FAILURE() << "no dialog " << name << " at panel " << p.number;
            return {};
        }
        return at(p, {{"control", "Dialog"}, {"id", d->id}, {"event", "Answer"}, {"answer", answer}});
    }
    int foreColorOf(Panel& p, const std::string& name, int index) {
        json screen = station->screen(p).body;
        for (const auto& c : screen["controls"])
            if (c["name"] == name && c["index"] == index) return c["props"].value("foreColor", -1);
        return -1;
    }
};

TEST_F(AuthorityTest, ItGoesAfterItsIdleTimeWithoutAPressAndTheEditsStayAsADraft) {
    startPanels();
    struct Case {
        const char* what;
        bool displayStays;
    } cases[] = {{"a display that stays connected and polls health", true}, {"a browser that was closed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panel& holder = shown("10.0.0.2");
        enter(holder, 6, 14);
        ASSERT_EQ(station->authorityHolder(1), &holder);
        if (!c.displayStays) station->displayConnected(holder, false);
        for (int i = 0; i < 7; ++i) {  // 7 x 17 s: 119 s of health polls and requests, no press
            later(std::chrono::seconds(17));
            if (c.displayStays) station->health(holder);
            station->panelFor(holder.token());
        }
        ASSERT_EQ(station->authorityHolder(1), &holder) << "119 s";
        later(std::chrono::seconds(1));
        EXPECT_EQ(station->authorityHolder(1), nullptr) << "120 s without a press";
        EXPECT_FALSE(holder.changesPending());
        EXPECT_NE(holder.component().Stunden(6).text(), "14") << "the panel shows the controller's plan";

        std::optional<Row> draft = newest(audit::kind::Draft);
        ASSERT_TRUE(draft);
        EXPECT_EQ(draft->panel, "Panel " + std::to_string(holder.number));
        EXPECT_EQ(draft->machine, 1);
        EXPECT_EQ(draft->detail, "no press for 120 s");
        ASSERT_EQ(draft->changes.size(), 1u);
        EXPECT_EQ(draft->changes[0].cell, 6);
        EXPECT_EQ(draft->changes[0].field, "start");
        EXPECT_EQ(draft->changes[0].after, "14:00");
        EXPECT_EQ(newest(audit::kind::AuthorityReturned)->detail, "no press for 120 s");
        const Dialog* notice = dialog(holder, draftNotice);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->entry, draft->id);
        EXPECT_EQ(notice->text,
                  "Bedienung nach 120 s ohne Eingabe freigegeben. Die nicht geschriebenen Änderungen sind als Entwurf "
                  "gespeichert:");
        EXPECT_EQ(notice->lines, std::vector<std::string>{"Montag 2. Schicht Beginn: 14:00"});
        EXPECT_EQ(notice->answers[0], (DialogAnswer{"loadDraft", "Entwurf laden"}));

        // Another panel may operate the machine now.
        Panel& other = shown("10.0.0.3");
        ASSERT_EQ(press(other, 7).status, 200);
        ASSERT_EQ(at(other, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);

        // "Entwurf laden": the draft comes back as pending edits through the press and the keypad.
        station->displayConnected(holder, true);
        ASSERT_EQ(answer(holder, draftNotice, "loadDraft").status, 200);
        EXPECT_EQ(holder.component().Stunden(6).text(), "14");
        EXPECT_EQ(foreColorOf(holder, "Stunden", 6), green);
        EXPECT_EQ(station->authorityHolder(1), &holder);
        EXPECT_EQ(dialog(holder, draftNotice), nullptr);
        EXPECT_EQ(newest(audit::kind::LoadVersion)->ref, draft->id);
        ASSERT_EQ(key(holder, 11).status, 200);  // thrown away now by the operator's own key
        ASSERT_EQ(station->authorityHolder(1), nullptr);
    }
}

TEST_F(AuthorityTest, APanelOfTheTakeoverLevelTakesItOverAfterAQuestion) {
    startPanels();
    Panel& holder = shown("10.0.0.2");
    enter(holder, 6, 14);
    Panel& other = shown("10.0.0.3");
    // Below the takeover level there is no question.
    for (const std::string& who : {std::string(), operatorPin}) {
        if (!who.empty()) {
            ASSERT_EQ(pin(other, who, "10.0.0.3").status, 200);
        }
        Reply refused = press(other, 7);
        EXPECT_EQ(refused.body["code"], "authority");
        EXPECT_FALSE(refused.body.contains("takeOver"));
        EXPECT_EQ(dialog(other, takeOverQuestion), nullptr);
        EXPECT_FALSE(station->screen(other).body["authority"].contains("takeOver")) << "the page refuses at once";
    }
    ASSERT_EQ(at(other, {{"control", "Logout"}}).status, 200);
    ASSERT_EQ(pin(other, shiftLeaderPin, "10.0.0.3").status, 200);

    EXPECT_EQ(station->screen(other).body["authority"]["takeOver"], true) << "the page lets the press through";
    Reply refused = press(other, 7);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["takeOver"], true);
    const Dialog* question = dialog(other, takeOverQuestion);
    ASSERT_NE(question, nullptr);
    const std::string holderName = "Panel " + std::to_string(holder.number);
    EXPECT_EQ(question->text, holderName + " bedient Maschine 1. Übernehmen? Die dort nicht geschriebenen Änderungen "
                                           "werden als Entwurf gespeichert.");
    ASSERT_EQ(answer(other, takeOverQuestion, "cancel").status, 200);
    EXPECT_EQ(station->authorityHolder(1), &holder) << "cancelled";
    EXPECT_TRUE(holder.changesPending());

    ASSERT_EQ(press(other, 7).status, 409);
    ASSERT_EQ(answer(other, takeOverQuestion, "takeOver").status, 200);
    EXPECT_EQ(station->authorityHolder(1), &other);
    EXPECT_TRUE(other.inputOpen()) << "the refused press was done after the take-over";
    EXPECT_EQ(other.component().selectedIndex, 7);
    EXPECT_FALSE(holder.changesPending());
    std::optional<Row> draft = newest(audit::kind::Draft);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->panel, holderName);
    EXPECT_EQ(draft->detail, "taken over by Schichtleiter");
    const Dialog* told = dialog(holder, draftNotice);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text.rfind("Schichtleiter hat die Bedienung übernommen. ", 0), 0u) << told->text;
    const Dialog* offered = dialog(other, draftNotice);
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->text, "Entwurf von " + holderName + ", nicht geschrieben:");
    EXPECT_EQ(offered->entry, draft->id);

    // Whoever took over loads it; the holder's press is refused meanwhile, and so is its load.
    EXPECT_EQ(press(holder, 5).body["code"], "authority");
    EXPECT_EQ(answer(holder, draftNotice, "loadDraft").body["code"], "authority");
    EXPECT_NE(dialog(holder, draftNotice), nullptr) << "a refused load keeps the offer";
    ASSERT_EQ(at(other, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    ASSERT_EQ(answer(other, draftNotice, "loadDraft").status, 200);
    EXPECT_EQ(other.component().Stunden(6).text(), "14");
    EXPECT_EQ(station->authorityHolder(1), &other);
    ASSERT_EQ(answer(holder, draftNotice, "dismiss").status, 200);
    EXPECT_EQ(dialog(holder, draftNotice), nullptr);
}

TEST_F(AuthorityTest, AnIdleLogoutCountsDownKeepsTheEditsAsADraftAndSaysSo) {
    settings({{"loginIdleSeconds", 60}, {"authorityIdleSeconds", 600}});
    startPanels();
    Panel& p = shown("10.0.0.2");
    ASSERT_EQ(at(p, {{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "en"}}).status, 200);
    ASSERT_EQ(pin(p, shiftLeaderPin).status, 200);
    enter(p, 6, 14);
    later(std::chrono::seconds(29));
    EXPECT_EQ(dialog(p, idleLogoutQuestion), nullptr);
    later(std::chrono::seconds(1));
    const Dialog* countdown = dialog(p, idleLogoutQuestion);
    ASSERT_NE(countdown, nullptr) << "30 s before the logout";
    EXPECT_EQ(countdown->secondsLeft, 30);
    EXPECT_EQ(countdown->text, "Logging out in 30 s without input.");
    EXPECT_EQ(countdown->lines, std::vector<std::string>{"Changes not written are then kept as a draft."});
    EXPECT_EQ(countdown->answers, (std::vector<DialogAnswer>{{"continue", "Continue"}}));
    later(std::chrono::seconds(10));
    EXPECT_EQ(dialog(p, idleLogoutQuestion)->secondsLeft, 20);
    EXPECT_EQ(dialog(p, idleLogoutQuestion)->text, "Logging out in 20 s without input.");

    ASSERT_EQ(answer(p, idleLogoutQuestion, "continue").status, 200);
    EXPECT_EQ(dialog(p, idleLogoutQuestion), nullptr);
    later(std::chrono::seconds(59));
    EXPECT_TRUE(p.operatorName) << "\"Continue\" counts as a press";
    EXPECT_NE(dialog(p, idleLogoutQuestion), nullptr);
    later(std::chrono::seconds(1));
    EXPECT_FALSE(p.operatorName);
    EXPECT_EQ(p.accessLevel(), 3);
    EXPECT_FALSE(p.changesPending());
    EXPECT_EQ(dialog(p, idleLogoutQuestion), nullptr);
    std::optional<Row> draft = newest(audit::kind::Draft);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->operatorName, "Schichtleiter");
    EXPECT_EQ(draft->detail, "no press for 60 s");
    const Dialog* told = dialog(p, draftNotice);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text, "Logged out after 60 s without input. The changes not written are kept as a draft:");
    EXPECT_EQ(told->entry, draft->id);
    ASSERT_EQ(told->lines.size(), 1u);
    EXPECT_NE(told->lines[0].find("14:00"), std::string::npos) << told->lines[0];

    // Without edits it only says so.
    ASSERT_EQ(answer(p, draftNotice, "dismiss").status, 200);
    ASSERT_EQ(pin(p, shiftLeaderPin).status, 200);
    later(std::chrono::seconds(60));
    EXPECT_FALSE(p.operatorName);
    EXPECT_EQ(dialog(p, draftNotice), nullptr);
    ASSERT_FALSE(p.dialogs.open().empty());
    EXPECT_EQ(p.dialogs.open().back().text, "Logged out after 60 s without input.");
}

// A panel's end frees only the authority it holds itself.
TEST_F(AuthorityTest, AnEndingPanelFreesOnlyItsOwnAuthority) {
    startPanels();
    struct Case {
        const char* what;
        bool endingHoldsMachineTwo;
    } cases[] = {{"the ending panel holds nothing", false}, {"the ending panel holds machine 2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panel& holder = shown("10.0.0.2");
        enter(holder, 6, 14);
        Panel& ending = open("10.0.0.3");  // no display ever comes for it
        int endingNumber = ending.number;
        if (c.endingHoldsMachineTwo) {
            ASSERT_EQ(station->writeController({{"item", "M02_pp!b11"}, {"values", {1}}}).status, 200);  // released
            ASSERT_EQ(key(ending, 9).status, 200);
            ASSERT_EQ(press(ending, 6).status, 200);
            ASSERT_EQ(station->authorityHolder(2), &ending);
        }
        later(std::chrono::seconds(60));
        ASSERT_EQ(station->panelByNumber(endingNumber), nullptr) << "it ended";
        EXPECT_EQ(station->authorityHolder(1), &holder);
        EXPECT_EQ(station->authorityHolder(2), nullptr);
        Panel& third = shown("10.0.0.4");
        EXPECT_EQ(press(third, 7).body["holder"], holder.displayName());
        ASSERT_EQ(key(holder, 11).status, 200);
    }
}

}  // namespace
}  // namespace corvel::host::testing
