// The input mask dialogue.
#include <optional>

#include "editing/editing.h"

namespace corvel {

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

}  // namespace corvel
