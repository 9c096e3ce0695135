#include "plan/grid.h"

#include <cmath>

#include "shell/corvel.h"

namespace corvel {

namespace plan {

double integerValueOfText(const std::string& text) { return std::floor(Variant(text).toDouble()); }

double integerValueOfText(const Variant& text) {
    const std::string* s = text.stringIf();
    if (!s) return integerValueOfText(text.toString());
    // The grid's own "06" and "30": plain digits need no number parser.
    if (!s->empty() && s->size() <= 9) {
        double whole = 0;
        for (char ch : *s) {
            if (ch < '0' || ch > '9') return std::floor(text.toDouble());
            whole = whole * 10 + (ch - '0');
        }
        return whole;
    }
    return std::floor(text.toDouble());
}

bool differs(Trap& trap, const Widget& w, Prop p, double wanted) {
    return trap.holds([&] { return w.peek(p).toDouble() != wanted; });
}

}  // namespace plan

double Corvel::shownStartMinutes(int cell) {
    return plan::integerValueOfText(Stunden(cell).peek(Prop::Text)) * 60 +
           plan::integerValueOfText(Minuten(cell).peek(Prop::Text));
}

}  // namespace corvel
