/*
 * Maps a decoded selection to its label, formats the entered value and tells whether an input is
 * open.
 */
#include "editing/editing.h"

namespace corvel::editing {

Widget* valueLabel(Corvel& c, Selection s) {
    switch (s.element) {
        case Element::Hour:
            return &c.Stunden(s.cell);
        case Element::Minute:
            return &c.Minuten(s.cell);
        case Element::Target:
            return &c.Ziel(s.cell);
        default:
            return nullptr;
    }
}

// An hour of 7 gives "07" and 12 stays "12"; a target of 7 stays "7".
std::string enteredValueText(Element e, double value) {
    bool leadingZero = (e == Element::Hour || e == Element::Minute) && value < 10;
    return (leadingZero ? "0" : "") + formatGeneral(value);
}

bool noInputOpen(Corvel& c) {
    return !c.Eingabemaske.get(Prop::Active).toBool() && !c.IniEingabe.get(Prop::Active).toBool();
}

}  // namespace corvel::editing
