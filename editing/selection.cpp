// Presses on the grid become edits: the input mask for an hour, a minute or a
// target, a toggle for a switch, the parameter input in parameter mode.
#include <limits>

#include "editing/editing.h"

namespace corvel {

using editing::Element;

namespace {

constexpr const char* timeVariable = hostvar::timeInput;
constexpr const char* targetVariable = hostvar::targetInput;

// Preset records: required levels and limits of the edited quantities.
constexpr int hoursRecord = 1;
constexpr int minutesRecord = 2;
constexpr int targetsRecord = 4;

// The selection index of an element of another block of the grid, in 16 bits as the host passes it.
int16_t offsetIndex(int16_t index, int offset) {
    int result = index + offset;
    if (result > std::numeric_limits<int16_t>::max())
        throw PlatformError(err::Overflow, "Overflow");
    return static_cast<int16_t>(result);
}

}  // namespace

void Corvel::WertGedrueckt(int16_t Index) {
    Trap trap(m_.reportAs("WertGedrueckt"));
    if (!operationPermitted) {
        trap.step([&] { m_.showMessage(languageText(textkey::standard(textkey::notPermitted))); });
        return;
    }
    if (!parameterMode)
        pressInPlanMode(trap, Index);
    else
        pressInParameterMode(trap, Index);
}

void Corvel::pressInPlanMode(Trap& trap, int16_t Index) {
    if (!trap.holds([&] { return editing::noInputOpen(*this) && planValid(); })) return;
    // A grey element takes no press: besides the access level, the controller's
    // release and presets that were read. The minute and the switch are guarded
    // by the level of the hours record.
    auto mayEdit = [&](bool (Corvel::*released)() const) {
        return trap.holds([&] { return (this->*released)(); });
    };
    switch (editing::decode(Index).element) {
        case Element::Hour:
            if (mayEdit(&Corvel::timeInputReleased))
                openInputMask(trap, Index, parameterPresets(hoursRecord), timeVariable);
            break;
        case Element::Minute:
            if (mayEdit(&Corvel::timeInputReleased))
                openInputMask(trap, Index, parameterPresets(minutesRecord), timeVariable);
            break;
        case Element::Switch:
            if (mayEdit(&Corvel::timeInputReleased)) toggleSwitch(trap, editing::decode(Index).cell);
            break;
        case Element::Target:
            if (mayEdit(&Corvel::targetInputReleased))
                openInputMask(trap, Index, parameterPresets(targetsRecord), targetVariable);
            break;
        case Element::None:
            break;
    }
    selectedIndex = Index;
}

void Corvel::openInputMask(Trap& trap, int16_t Index, const PresetRecord& limits,
                           const char* variable) {
    using namespace editing::position;
    editing::Selection sel = editing::decode(Index);
    Widget& label = *editing::valueLabel(*this, sel);
    trap.step([&] { label.setBackColor(colour::BrightGreen); });
    trap.step([&] { Pseudo.set(Prop::VariableName, Variant(variable)); });
    // Pseudo belongs to this element only once it holds the element's value.
    pseudoLoadedFor = 0;
    if (trap.step([&] { Pseudo.set(Prop::Value, Variant(numericValueOf(label.text()))); }))
        pseudoLoadedFor = Index;
    trap.step([&] { Pseudo.set(Prop::LowerLimit, Variant(formatGeneral(limits.Min))); });
    trap.step([&] { Pseudo.set(Prop::UpperLimit, Variant(formatGeneral(limits.Max))); });
    trap.step([&] { Eingabemaske.set(Prop::EditedVariable, Variant("Pseudo")); });
    float left = sel.cell <= lastCellOfRightPlacement ? maskRightLeft : maskLeftLeft;
    trap.step([&] { Eingabemaske.setLeft(left * m_.scaleX); });
    trap.step([&] { Eingabemaske.setTop(maskTop * m_.scaleY); });
    trap.step([&] { Eingabemaske.set(Prop::Active, Variant(true)); });
    trap.step([&] { Eingabemaske.setVisible(true); });
    trap.step([&] { FußzeileFreigabe(false); });
}

// A complete edit by itself: no input opens, the confirm keys are armed by the
// completion step of the input mask.
void Corvel::toggleSwitch(Trap& trap, int cell) {
    bool on = !shiftEnabled(cell - 1);
    shiftEnabled(cell - 1) = on;
    trap.step([&] {
        assignPicture(Sollwert(cell), m_.LadeBild(switchPicture(on ? "OK_small_" : "ESC_small_")));
    });
    changesPending = true;
    trap.step([&] { FußzeileFreigabe(false); });
    trap.step([&] { Eingabemaske_Eingabefertig(); });
    trap.step([&] { EingabeDarstellen(true); });
}

void Corvel::pressInParameterMode(Trap& trap, int16_t Index) {
    using namespace editing::position;
    if (!trap.holds([&] { return editing::noInputOpen(*this); })) return;
    Element element = editing::decode(Index).element;
    // A preset that could not be read is not edited, since its row is never written
    // back; the press reads the file again, so a file that is back opens the input.
    auto presetsRead = [&] {
        return element == Element::Target ? !parameterPresets(targetsRecord).notRead
               : element != Element::None ? timePresetsRead()
               : selectedIndex < 1 || selectedIndex > 4 || !parameterPresets(selectedIndex).notRead;
    };
    if (!presetsRead()) {
        trap.step([&] { IniLesen(); });
        if (!presetsRead()) return;
    }
    if (element != Element::None) {
        bool targets = element == Element::Target;
        trap.step([&] { IniEingabe.set(Prop::EditedVariable, Variant("Pseudo")); });
        trap.step([&] { IniEingabe.set(Prop::LimitsMode, Variant(targets)); });
        selectedIndex = static_cast<int16_t>(targets ? targetsRecord : hoursRecord);
        paintParameterElements(trap, targets, colour::BrightGreen);
        float top = targets ? parameterTargetsTop : parameterTimesTop;
        trap.step([&] { IniEingabe.setTop(top * m_.scaleY); });
        const char* first = targets ? "param_l1" : "param_i1";
        const char* second = targets ? "param_l2" : "param_i2";
        trap.step([&] { IniEingabe.set(Prop::ParamName1, Variant(first)); });
        trap.step([&] { IniEingabe.set(Prop::ParamName2, Variant(second)); });
    }
    // The parameter input edits Pseudo from here on: it holds no plan value any more.
    pseudoLoadedFor = 0;
    trap.step([&] { IniEingabe.setLeft(parameterLeft * m_.scaleX); });
    // selectedIndex outside 1 to 4 fails each transfer with error 9; the input keeps its values.
    auto fromRecord = [&](Prop p, auto field) {
        trap.step([&] { IniEingabe.set(p, Variant(parameterPresets(selectedIndex).*field)); });
    };
    fromRecord(Prop::AbsLowerLimit, &PresetRecord::abs_min);
    fromRecord(Prop::AbsUpperLimit, &PresetRecord::abs_max);
    fromRecord(Prop::LowerLimit, &PresetRecord::Min);
    fromRecord(Prop::UpperLimit, &PresetRecord::Max);
    fromRecord(Prop::RequiredLevel, &PresetRecord::Pass);
    trap.step([&] { IniEingabe.set(Prop::Active, Variant(true)); });
    trap.step([&] { IniEingabe.setVisible(true); });
    trap.step([&] { IniEingabe.setFocus(); });
    trap.step([&] { FußzeileFreigabe(false); });
}

void Corvel::paintParameterElements(Trap& trap, bool targets, int32_t colour) {
    for (int cell = 1; cell <= grid::cells; ++cell) {
        if (targets) {
            trap.step([&] { Ziel(cell).setBackColor(colour); });
        } else {
            trap.step([&] { Stunden(cell).setBackColor(colour); });
            trap.step([&] { Minuten(cell).setBackColor(colour); });
            trap.step([&] { Sollwert(cell).setBackColor(colour); });
        }
    }
}

void Corvel::Stunden_MouseDown(int16_t Index, int16_t, int16_t, float, float) {
    Trap trap(m_.reportAs("Stunden_MouseDown"));
    trap.step([&] { WertGedrueckt(Index); });
}

void Corvel::Minuten_MouseDown(int16_t Index, int16_t, int16_t, float, float) {
    Trap trap(m_.reportAs("Minuten_MouseDown"));
    trap.step([&] { WertGedrueckt(offsetIndex(Index, grid::cells)); });
}

void Corvel::Sollwert_MouseDown(int16_t Index, int16_t, int16_t, float, float) {
    Trap trap(m_.reportAs("Sollwert_MouseDown"));
    trap.step([&] { Pseudo.setFocus(); });
    trap.step([&] { WertGedrueckt(offsetIndex(Index, 2 * grid::cells)); });
}

void Corvel::Ziel_MouseDown(int16_t Index, int16_t, int16_t, float, float) {
    Trap trap(m_.reportAs("Ziel_MouseDown"));
    trap.step([&] { WertGedrueckt(offsetIndex(Index, 3 * grid::cells)); });
}

}  // namespace corvel
