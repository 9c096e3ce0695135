// The input mask dialogue and the footer keys.
#include <optional>

#include "editing/editing.h"

namespace corvel {

namespace {
using footer::acceptKey;
using footer::discardKey;
using footer::parameterModeKey;
constexpr int16_t confirmTextNumber = 10000;
}  // namespace

void Corvel::Eingabemaske_EingabeAenderung() {
    Trap trap(m_.reportAs("Eingabemaske_EingabeAenderung"));
    showEnteredValue(trap);
    changesPending = true;
    armConfirmKeys(trap);
}

// The completion step runs this again for whatever selectedIndex names by then
// (a switch press runs it before taking the switch's index). Only the element
// Pseudo was loaded for may take Pseudo's value; anything else would put a value
// into the grid that the operator never entered for that element, and key 10
// would write it.
void Corvel::showEnteredValue(Trap& trap) {
    editing::Selection sel = editing::decode(selectedIndex);
    if (!editing::hasValueLabel(sel.element) || selectedIndex != pseudoLoadedFor) return;
    auto value = trap.value<std::optional<double>>(
        [&] { return std::optional<double>(Pseudo.get(Prop::Value).toDouble()); }, std::nullopt);
    if (!value) return;
    Widget& label = *editing::valueLabel(*this, sel);
    trap.step([&] { label.setText(editing::enteredValueText(sel.element, *value)); });
    trap.step([&] { label.setForeColor(colour::Green); });
    trap.step([&] { label.setBackColor(colour::Silver); });
}

void Corvel::Eingabemaske_Eingabefertig() {
    Trap trap(m_.reportAs("Eingabemaske_Eingabefertig"));
    trap.step([&] { Eingabemaske.set(Prop::Active, Variant(false)); });
    trap.step([&] { Eingabemaske.setVisible(false); });
    trap.step([&] { EingabeDarstellen(true); });
    if (!changesPending) {
        if (Widget* label = editing::valueLabel(*this, editing::decode(selectedIndex)))
            trap.step([&] { label->setBackColor(colour::Silver); });
        trap.step([&] { FußzeileFreigabe(true); });
    } else {
        trap.step([&] { Eingabemaske_EingabeAenderung(); });
    }
    // The input is over: its value is in the grid, and the grid may change by
    // other ways (new data, fill, discard) before the next completion step.
    pseudoLoadedFor = 0;
    trap.step([&] { Timer_Timer(); });
}

void Corvel::Fußzeile_TasteClick(int16_t key) {
    Trap trap(m_.reportAs("Fußzeile_TasteClick"));
    switch (key) {
        case parameterModeKey:
            if (trap.holds([&] { return editing::noInputOpen(*this) && !confirmKeysActive; }) &&
                accessLevel == footer::parameterModeLevel) {
                parameterMode = !parameterMode;
                int32_t c = parameterMode ? colour::BrightGreen : colour::Silver;
                trap.step([&] { Fußzeile.set(Prop::KeyColour, Variant(c), parameterModeKey); });
            }
            break;
        case acceptKey:
            confirmKeysActive = false;
            if (changesPending) trap.step([&] { WerteSchreiben(); });
            break;
        case discardKey:
            if (confirmKeysActive) {
                confirmKeysActive = false;
                if (changesPending) trap.step([&] { WerteLesen(); });
            }
            break;
        default:
            break;
    }
}

// Keys 10 and 11 become the accept and the discard key. Each write is its own
// step, so one failing key member does not leave the other key unarmed.
void Corvel::armConfirmKeys(Trap& trap) {
    trap.step([&] { Fußzeile.set(Prop::KeyPicture, Variant("Standard\\OK.wmf"), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyPicture, Variant("Standard\\ESC.wmf"), discardKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyTextNumber, Variant(confirmTextNumber), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyTextNumber, Variant(confirmTextNumber), discardKey); });
    confirmKeysActive = true;
    trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(true), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(true), discardKey); });
}

void Corvel::armConfirmKeys() {
    Trap trap(m_.reportAs("armConfirmKeys"));
    armConfirmKeys(trap);
}

}  // namespace corvel
