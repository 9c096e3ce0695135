// What the editing routines share: the meaning of a selection index, the label
// that shows an element's value, and the text an entered value gets there.
#pragma once

#include <cstdint>
#include <string>

#include "shell/corvel.h"

namespace corvel::editing {

// The editable elements of one cell, in the order of the selection index.
enum class Element { None, Hour, Minute, Switch, Target };

struct Selection {
    Element element = Element::None;
    int cell = 0;  // 1 to 28; 0 with Element::None
};

// 1-28 hour, 29-56 minute, 57-84 switch, 85-112 target of a cell; anything else names nothing.
constexpr Selection decode(int index) {
    if (index < 1 || index > 4 * grid::cells) return {};
    int block = (index - 1) / grid::cells;
    int cell = index - block * grid::cells;
    constexpr Element order[] = {Element::Hour, Element::Minute, Element::Switch, Element::Target};
    return {order[block], cell};
}

// Whether the element's value is edited in the input mask (all but the switch).
constexpr bool hasValueLabel(Element e) {
    return e == Element::Hour || e == Element::Minute || e == Element::Target;
}

// The label that shows the value of an hour, minute or target; a switch or no
// element has none.
Widget* valueLabel(Corvel& c, Selection s);

// The text an entered value gets in its label: hours and minutes below 10 with
// a leading "0", everything else in the general number form.
std::string enteredValueText(Element e, double value);

// Neither the input mask nor the parameter input is active; reading a flag may fail.
bool noInputOpen(Corvel& c);

// Design positions (twips at scale 1) of the two inputs over the grid.
namespace position {
constexpr float maskRightLeft = 10250;  // for the cells of Sunday to Tuesday
constexpr float maskLeftLeft = 5850;
constexpr float maskTop = 2235;
constexpr int lastCellOfRightPlacement = 12;
constexpr float parameterLeft = 5835;
constexpr float parameterTimesTop = 6900;
constexpr float parameterTargetsTop = 3600;
}  // namespace position

}  // namespace corvel::editing
