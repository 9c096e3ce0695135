// The editing dialogue as a whole: every transition of its state table, each
// reached the way an operator reaches it.
#include <functional>
#include <ostream>

#include "editing/editing_fixture.h"

namespace corvel::testing {
namespace {

// Runs the dialogue through a table of transitions and compares the state it ends in. A row gives
// a step that reaches the start state, a step that raises the event and the state expected
// afterwards; DialogueTest runs both steps on one fixture, then classifies screen and members with
// observe(). The start state is not checked on its own, it only labels a failure. A separate test
// at the end follows one input through presses made while the mask is open.
enum class State {
    Idle,
    InputMaskOpen,
    ChangesPending,
    ParameterMode,
    ParameterInputOpen,
    Unclear
};

// Lets a failed EXPECT_EQ print a name. The enumerator is the index, so ParameterMode, value 3,
// prints the fourth name; a new enumerator needs its name at the same position.
std::ostream& operator<<(std::ostream& os, State s) {
    const char* names[] = {"idle",           "input mask open",      "changes pending",
                           "parameter mode", "parameter input open", "unclear"};
    return os << names[static_cast<int>(s)];
}

using Step = std::function<void(EditingTest&)>;

struct Transition {
    const char* from;
    Step reach;
    const char* event;
    Step raise;
    State to;
};

class DialogueTest : public EditingTest, public ::testing::WithParamInterface<Transition> {
protected:
    // What the screen and the members say about the state of the dialogue.
    State observe() {
        // An input counts as open when it is both active and visible; one without the other falls
        // through to the checks below.
        bool mask = maskOpen() && c->Eingabemaske.visible();
        bool parameters = parameterInputOpen() && c->IniEingabe.visible();
        if (mask && !parameters && !keyEnabled(1)) return State::InputMaskOpen;
        if (parameters && !mask && !keyEnabled(1)) return State::ParameterInputOpen;
        // Reached with both inputs open, or with one open while key 1 is still enabled: an open
        // input must lock the footer.
        if (mask || parameters) return State::Unclear;
        // Parameter mode is decided before the pending flags, and the member alone is not enough:
        // key 4 must show it in bright green.
        if (c->parameterMode)
            return c->Fußzeile.get(Prop::KeyColour, 4).toInt32() == colour::BrightGreen
                       ? State::ParameterMode
                       : State::Unclear;
        if (c->changesPending && c->confirmKeysActive && keyEnabled(10) && keyEnabled(11))
            return State::ChangesPending;
        // Flags that disagree, such as armed confirm keys without pending changes, match neither
        // test and end as unclear.
        if (!c->changesPending && !c->confirmKeysActive && keyEnabled(1)) return State::Idle;
        return State::Unclear;
    }
};

const Step idle = [](EditingTest&) {};
// Shares its name with the fixture's query maskOpen(). Inside DialogueTest the member hides this
// step; in the table below, at namespace scope, the step is found.
const Step maskOpen = [](EditingTest& t) { t.pressHour(6); };
const Step maskOpenChanged = [](EditingTest& t) {
    t.pressHour(6);
    t.enter(14);
};
const Step pending = [](EditingTest& t) { t.edit(&EditingTest::pressHour, 6, 14); };
const Step parameterMode = [](EditingTest& t) { t.key(4); };
const Step parameterInputOpen = [](EditingTest& t) {
    t.key(4);
    t.pressTarget(6);
};

TEST_P(DialogueTest, FollowsTheStateTable) {
    const Transition& t = GetParam();
    // Has to come before reach, because key 4 enters parameter mode at level 5 and the fixture
    // starts at 3.
    c->accessLevel = 5;
    t.reach(*this);
    t.raise(*this);
    EXPECT_EQ(observe(), t.to) << "from " << t.from << " on " << t.event;
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, DialogueTest,
    ::testing::Values(
        Transition{"idle", idle, "hour press", [](EditingTest& t) { t.pressHour(3); },
                   State::InputMaskOpen},
        Transition{"changes pending", pending, "target press",
                   [](EditingTest& t) { t.pressTarget(3); }, State::InputMaskOpen},
        Transition{"idle", idle, "refused press",
                   [](EditingTest& t) {
                       // Lowered in the event step, since the test body sets level 5 first; the
                       // minute press is then refused and no mask opens.
                       t.c->accessLevel = 1;
                       t.pressMinute(3);
                   },
                   State::Idle},
        Transition{"idle", idle, "switch press", [](EditingTest& t) { t.pressSwitch(3); },
                   State::ChangesPending},
        Transition{"changes pending", pending, "switch press",
                   [](EditingTest& t) { t.pressSwitch(3); }, State::ChangesPending},
        Transition{"idle", idle, "fill", [](EditingTest& t) { t.c->SchichtAuffuellen_Click(); },
                   State::ChangesPending},
        Transition{"changes pending", pending, "fill",
                   [](EditingTest& t) { t.c->ZielAuffuellen_Click(); }, State::ChangesPending},
        Transition{"input mask open", maskOpen, "value entered", [](EditingTest& t) { t.enter(9); },
                   State::InputMaskOpen},
        Transition{"input mask open", maskOpen, "mask closed",
                   [](EditingTest& t) { t.closeMask(); }, State::Idle},
        Transition{"input mask open after a change", maskOpenChanged, "mask closed",
                   [](EditingTest& t) { t.closeMask(); }, State::ChangesPending},
        Transition{"changes pending", pending, "key 10", [](EditingTest& t) { t.key(10); },
                   State::Idle},
        Transition{"changes pending", pending, "key 11", [](EditingTest& t) { t.key(11); },
                   State::Idle},
        Transition{"changes pending", pending, "key 4", [](EditingTest& t) { t.key(4); },
                   State::ChangesPending},
        Transition{"idle", idle, "key 4", [](EditingTest& t) { t.key(4); }, State::ParameterMode},
        Transition{"parameter mode", parameterMode, "key 4", [](EditingTest& t) { t.key(4); },
                   State::Idle},
        Transition{"parameter mode", parameterMode, "switch press",
                   [](EditingTest& t) { t.pressSwitch(5); }, State::ParameterInputOpen},
        Transition{"parameter input open", parameterInputOpen, "input finished",
                   [](EditingTest& t) { t.c->IniEingabe_EingabeFertig(); }, State::ParameterMode},
        // While an input is open, presses and key 4 change nothing.
        Transition{"input mask open", maskOpen, "second press",
                   [](EditingTest& t) { t.pressSwitch(9); }, State::InputMaskOpen},
        Transition{"input mask open", maskOpen, "key 4", [](EditingTest& t) { t.key(4); },
                   State::InputMaskOpen},
        Transition{"parameter input open", parameterInputOpen, "second press",
                   [](EditingTest& t) { t.pressHour(9); }, State::ParameterInputOpen},
        Transition{"parameter input open", parameterInputOpen, "key 4",
                   [](EditingTest& t) { t.key(4); }, State::ParameterInputOpen}));

// A second press while the mask is open leaves even selectedIndex alone, and
// the input that follows still lands in the element the mask was opened for.
TEST_F(EditingTest, APressWhileTheMaskIsOpenDoesNotRedirectTheInput) {
    pressHour(6);
    pressTarget(9);
    pressSwitch(9);
    EXPECT_EQ(c->selectedIndex, 6);
    // Cell 9 is index 8 here; it is on in the steady plan, so an accepted switch press would have
    // turned it off.
    EXPECT_TRUE(c->shiftEnabled(8));
    enter(15);
    closeMask();
    EXPECT_EQ(c->Stunden(6).text(), "15");
    // Cell 9 is the first shift of its day, (9 - 1) % 4 = 0, so the untouched target is 1200.
    EXPECT_EQ(c->Ziel(9).text(), "1200");
}

}  // namespace
}  // namespace corvel::testing
