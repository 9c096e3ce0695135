// Showing the plan, releasing input, locking the footer.
#include "plan/grid.h"
#include "shell/corvel.h"

namespace corvel {

void Corvel::WerteZeigen() {
    Trap trap(m_.reportAs("WerteZeigen"));
    if (planValid()) {
        for (int cell = 1; cell <= plan::cells; ++cell) showCellValues(trap, cell);
    } else {
        for (int cell = 1; cell <= plan::cells; ++cell) showCellPlaceholders(trap, cell);
    }
    // The marking and the plan check follow the new values at once.
    trap.step([&] { Timer_Timer(); });
}

std::string Corvel::switchPicture(const char* stem) const {
    return std::string("standard\\") + stem + m_.resolutionSuffix + ".gif";
}

void Corvel::showCellValues(Trap& trap, int cell) {
    const int i = cell - 1;
    trap.step([&] { Stunden(cell).setText(twoDigits(hourOf(shiftTimes(i)))); });
    trap.step([&] { Minuten(cell).setText(twoDigits(minuteOf(shiftTimes(i)))); });
    if (trap.holds([&] { return shiftEnableValues(i) < 0.5; })) {
        trap.step([&] { assignPicture(Sollwert(cell), m_.LadeBild(switchPicture("ESC_small_"))); });
        trap.step([&] { shiftEnabled(i) = false; });
    } else {
        trap.step([&] { assignPicture(Sollwert(cell), m_.LadeBild(switchPicture("OK_small_"))); });
        trap.step([&] { shiftEnabled(i) = true; });
    }
    trap.step([&] { Ziel(cell).setText(formatGeneral(shiftTargets(i))); });
}

// The members are left as they are: only the grid says that nothing is known.
void Corvel::showCellPlaceholders(Trap& trap, int cell) {
    trap.step([&] { Stunden(cell).setText("??"); });
    trap.step([&] { Minuten(cell).setText("??"); });
    trap.step([&] { assignPicture(Sollwert(cell), m_.LadeBild(switchPicture("empty_"))); });
    trap.step([&] { Ziel(cell).setText("????"); });
}

bool Corvel::timeInputReleased() const {
    return accessLevel >= parameterPresets(1).Pass && controllerInputEnabled && timeInputAllowed;
}

bool Corvel::targetInputReleased() const {
    return accessLevel >= parameterPresets(4).Pass && controllerInputEnabled && timeInputAllowed;
}

void Corvel::EingabeDarstellen(bool MitGruen) {
    Trap trap(m_.reportAs("EingabeDarstellen"));
    for (int cell = 1; cell <= plan::cells; ++cell) releaseTimeCell(trap, cell, MitGruen);
    const bool timeReleased = trap.holds([&] { return timeInputReleased(); });
    trap.step([&] { SchichtAuffuellen.setEnabled(timeReleased); });
    for (int cell = 1; cell <= plan::cells; ++cell) releaseTargetCell(trap, cell, MitGruen);
    const bool targetReleased = trap.holds([&] { return targetInputReleased(); });
    trap.step([&] { ZielAuffuellen.setEnabled(targetReleased); });
}

// A green (changed, not yet written) value stays green only when keepGreen is set.
void Corvel::releaseTimeCell(Trap& trap, int cell, bool keepGreen) {
    if (trap.holds([&] { return timeInputReleased(); })) {
        trap.step([&] { DoppelPunkt(cell).setEnabled(true); });
        trap.step([&] { DoppelPunkt(cell).setForeColor(colour::Black); });
        for (const ControlArray* part : {&Minuten, &Stunden}) {
            Widget& w = (*part)(cell);
            if (trap.holds([&] { return w.foreColor() != colour::Green || !keepGreen; }))
                trap.step([&] { w.setForeColor(colour::Black); });
        }
    } else {
        trap.step([&] { DoppelPunkt(cell).setEnabled(false); });
        for (const ControlArray* part : {&Minuten, &Stunden, &DoppelPunkt})
            trap.step([&] { (*part)(cell).setForeColor(colour::Grey); });
    }
}

void Corvel::releaseTargetCell(Trap& trap, int cell, bool keepGreen) {
    Widget& w = Ziel(cell);
    if (trap.holds([&] { return targetInputReleased(); })) {
        trap.step([&] { w.setEnabled(true); });
        if (trap.holds([&] { return w.foreColor() != colour::Green || !keepGreen; }))
            trap.step([&] { w.setForeColor(colour::Black); });
    } else {
        trap.step([&] { w.setEnabled(false); });
        trap.step([&] { w.setForeColor(colour::Grey); });
    }
}

void Corvel::FußzeileFreigabe(bool Freigabe) {
    Trap trap(m_.reportAs("FußzeileFreigabe"));
    if (Freigabe)
        unlockFooter(trap);
    else
        lockFooter(trap);
}

// Locking saves the colours it finds, so a second lock saves its own silver.
void Corvel::lockFooter(Trap& trap) {
    for (int key = 1; key <= footer::keyCount; ++key) {
        trap.step([&] { savedKeyColours(key - 1) = Fußzeile.get(Prop::KeyColour, key).toInt32(); });
        trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(false), key); });
        trap.step([&] { Fußzeile.set(Prop::KeyColour, Variant(colour::Silver), key); });
    }
}

// A key whose rule does not hold keeps its enabled state; every key gets its colour back.
void Corvel::unlockFooter(Trap& trap) {
    for (int key = 1; key <= footer::keyCount; ++key) {
        if (trap.holds([&] { return footerKeyRuleHolds(key); }))
            trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(true), key); });
        trap.step([&] { Fußzeile.set(Prop::KeyColour, Variant(savedKeyColours(key - 1)), key); });
    }
}

bool Corvel::footerKeyRuleHolds(int key) {
    switch (key) {
        case footer::parameterModeKey: return accessLevel == footer::parameterModeLevel;
        case footer::nextMachineKey: return m_.processVariables().ReadVariable(hostvar::machineCount).toDouble() > 1;
        case footer::discardKey: return true;  // the exit key
        default: return footerKeyTable(key - 1).available;
    }
}

// Part of the automation interface; it has no effect.
void Corvel::Rahmen(Variant&, Variant&, Variant&, int16_t&) {}

}  // namespace corvel
