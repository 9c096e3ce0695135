// Small pieces of reading and repainting the grid that the plan check and the
// shift clock share.
#pragma once

#include <string>

#include "platform/design_facts.h"
#include "platform/error.h"
#include "platform/widget.h"

namespace corvel::plan {

using grid::cellOf;
using grid::cells;
using grid::days;
using grid::shiftsPerDay;
constexpr double secondsPerDay = 86400.0;

// Integer value of a label text: the whole text read as a number and rounded
// down. A text that is not a number (the "??" of an invalid plan) is error 13.
double integerValueOfText(const std::string& text);
// The same for a label's stored text (a value that is no text is read as its text form).
double integerValueOfStoredText(const Variant& text);
// As above; the grid's own "06" and "30" need no number parser, and every tick reads them.
inline double integerValueOfText(const Variant& text) {
    if (const std::string* s = text.stringIf(); s && (s->size() == 1 || s->size() == 2)) {
        const unsigned first = static_cast<unsigned char>(s->front()) - unsigned{'0'};
        const unsigned last = static_cast<unsigned char>(s->back()) - unsigned{'0'};
        if (first <= 9 && last <= 9) return s->size() == 1 ? first : first * 10 + last;
    }
    return integerValueOfStoredText(text);
}

// True when the numeric property differs from the wanted value. A property that
// cannot be read is reported and counts as different, so the caller writes it.
inline bool differs(Trap& trap, const Widget& w, Prop p, double wanted) {
    return trap.holds([&] { return w.peek(p).toDouble() != wanted; });
}

}  // namespace corvel::plan
