// Showing the plan and releasing input.
#include "plan/grid.h"
#include "shell/corvel.h"

namespace corvel {

void Corvel::WerteZeigen() {
    Trap trap(m_.reportAs("WerteZeigen"));
    // The cells' pictures as of one moment: the files are asked once for all of them.
    const MGlobal::PicturePass pass(m_);
    if (planValid()) {
        for (int cell = 1; cell <= plan::cells; ++cell) showCellValues(trap, cell);
    } else {
        for (int cell = 1; cell <= plan::cells; ++cell) showCellPlaceholders(trap, cell);
    }
    // The marking and the plan check follow the new values at once.
    trap.step([&] { Timer_Timer(); });
}

const std::string& Corvel::switchPicture(const char* stem) {
    std::string& name = switchPictureName_;
    name.assign("standard\\").append(stem).append(m_.resolutionSuffix).append(".gif");
    return name;
}

void Corvel::showCellValues(Trap& trap, int cell) {
    // Cells count from 1, the plan arrays from 0: cell 28 is index 27.
    const int i = cell - 1;
    trap.step([&] { Stunden(cell).setText(twoDigits(hourOf(shiftTimes(i)))); });
    trap.step([&] { Minuten(cell).setText(twoDigits(minuteOf(shiftTimes(i)))); });
    // The enable value is a number split at 0.5, so 0 is off and 1 is on. One that cannot be read
    // counts as off, since holds() returns true on failure.
    if (trap.holds([&] { return shiftEnableValues(i) < 0.5; })) {
        trap.step([&] { assignPicture(Sollwert(cell), m_.LadeBild(switchPicture("ESC_small_"))); });
        // A step of its own, so the member is set even when the picture fails to load.
        trap.step([&] { shiftEnabled(i) = false; });
    } else {
        trap.step([&] { assignPicture(Sollwert(cell), m_.LadeBild(switchPicture("OK_small_"))); });
        trap.step([&] { shiftEnabled(i) = true; });
    }
    trap.step([&] { Ziel(cell).setText(formatGeneral(shiftTargets(i))); });
}

// The members are left as they are: only the grid says that nothing is known.
void Corvel::showCellPlaceholders(Trap& trap, int cell) {
    // Reading this text back as a number raises error 13, so start times can be taken from the
    // grid only while the plan is valid.
    trap.step([&] { Stunden(cell).setText("??"); });
    trap.step([&] { Minuten(cell).setText("??"); });
    trap.step([&] { assignPicture(Sollwert(cell), m_.LadeBild(switchPicture("empty_"))); });
    trap.step([&] { Ziel(cell).setText("????"); });
}

// Presets that could not be read lock their quantities: their levels and limits are unknown.
bool Corvel::timePresetsRead() const {
    return !parameterPresets(1).notRead && !parameterPresets(2).notRead && !parameterPresets(3).notRead;
}

// An access level equal to Pass is enough. Preset 1 alone sets the level, but presets 1 to 3 must
// all have been read.
bool Corvel::timeInputReleased() const {
    return accessLevel >= parameterPresets(1).Pass && controllerInputEnabled && timeInputAllowed &&
           timePresetsRead();
}

// Targets depend on preset 4 alone, yet share the timeInputAllowed switch with the times.
bool Corvel::targetInputReleased() const {
    return accessLevel >= parameterPresets(4).Pass && controllerInputEnabled && timeInputAllowed &&
           !parameterPresets(4).notRead;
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
            // With keepGreen a green label is left alone; without it, or if the colour cannot be
            // read, the label turns black.
            if (trap.holds([&] { return w.foreColor() != colour::Green || !keepGreen; }))
                trap.step([&] { w.setForeColor(colour::Black); });
        }
    } else {
        // Only the separator is switched on and off; hours and minutes change just their colour.
        trap.step([&] { DoppelPunkt(cell).setEnabled(false); });
        // Grey replaces green here whatever keepGreen says.
        for (const ControlArray* part : {&Minuten, &Stunden, &DoppelPunkt})
            trap.step([&] { (*part)(cell).setForeColor(colour::Grey); });
    }
}

void Corvel::releaseTargetCell(Trap& trap, int cell, bool keepGreen) {
    // The target is a single label, so it carries both the enabled state and the green mark.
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

// Part of the automation interface; it has no effect.
void Corvel::Rahmen(Variant&, Variant&, Variant&, int16_t&) {}

}  // namespace corvel
