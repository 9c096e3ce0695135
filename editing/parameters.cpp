// The parameter input: required levels and limits go back into the preset
// records and into the preset database.
#include "editing/editing.h"

namespace corvel {

void Corvel::IniEingabe_EingabeFertig() {
    Trap trap(m_.reportAs("IniEingabe_EingabeFertig"));
    // A member that cannot be read or converted leaves its field as it was.
    auto requiredLevel = [&] {
        return toInt16Rounded(IniEingabe.get(Prop::RequiredLevel).toDouble());
    };
    auto limit = [&](Prop p) { return IniEingabe.get(p).toDouble(); };
    if (selectedIndex >= 1 && selectedIndex <= 3) {
        // The three time quantities share one required level.
        for (int record = 1; record <= 3; ++record)
            trap.step([&] { parameterPresets(record).Pass = requiredLevel(); });
        paintParameterElements(trap, false, colour::Silver);
    }
    if (selectedIndex == 4) {
        trap.step([&] { parameterPresets(4).Pass = requiredLevel(); });
        trap.step([&] { parameterPresets(4).Min = limit(Prop::LowerLimit); });
        trap.step([&] { parameterPresets(4).Max = limit(Prop::UpperLimit); });
        paintParameterElements(trap, true, colour::Silver);
    }
    trap.step([&] { IniEingabe.set(Prop::Active, Variant(false)); });
    trap.step([&] { IniEingabe.setVisible(false); });
    trap.step([&] { IniSchreiben(); });
    trap.step([&] { EingabeDarstellen(false); });
    trap.step([&] { FußzeileFreigabe(true); });
    trap.step([&] { Timer_Timer(); });
}

// The parameter input keeps the focus while it is open.
void Corvel::IniEingabe_LostFocus() {
    Trap trap(m_.reportAs("IniEingabe_LostFocus"));
    if (trap.holds([&] { return IniEingabe.get(Prop::Active).toBool(); }))
        trap.step([&] { IniEingabe.setFocus(); });
}

}  // namespace corvel
