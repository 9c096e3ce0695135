// Copying Sunday to the whole week. What the grid shows is copied, so an
// unwritten edit of Sunday goes along; the copy is a pending edit like any other.
#include "editing/editing.h"

namespace corvel {

namespace {

// Calls copy(destination cell, Sunday's cell) for every cell from Monday to Saturday.
template <class F>
void forEachCellFromSunday(F&& copy) {
    for (int day = 2; day <= grid::days; ++day)
        for (int shift = 1; shift <= grid::shiftsPerDay; ++shift) copy(grid::cellOf(day, shift), grid::cellOf(1, shift));
}

void copyChangedText(Trap& trap, const ControlArray& labels, int to, int from) {
    trap.step([&] { labels(to).setText(labels(from).text()); });
    trap.step([&] { labels(to).setForeColor(colour::Green); });
}

}  // namespace

void Corvel::SchichtAuffuellen_Click() {
    Trap trap(m_.reportAs("SchichtAuffuellen_Click"));
    if (!planValid()) return;
    trap.step([&] { Pseudo.setFocus(); });
    forEachCellFromSunday([&](int to, int from) {
        copyChangedText(trap, Stunden, to, from);
        copyChangedText(trap, Minuten, to, from);
        bool on = shiftEnabled(from - 1);
        shiftEnabled(to - 1) = on;
        trap.step([&] {
            assignPicture(Sollwert(to),
                          m_.LadeBild(switchPicture(on ? "OK_small_" : "ESC_small_")));
        });
    });
    changesPending = true;
    armConfirmKeys(trap);
}

void Corvel::ZielAuffuellen_Click() {
    Trap trap(m_.reportAs("ZielAuffuellen_Click"));
    if (!planValid()) return;
    trap.step([&] { Pseudo.setFocus(); });
    forEachCellFromSunday([&](int to, int from) { copyChangedText(trap, Ziel, to, from); });
    changesPending = true;
    armConfirmKeys(trap);
}

}  // namespace corvel
