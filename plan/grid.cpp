#include "plan/grid.h"

#include <cmath>

#include "shell/corvel.h"

namespace corvel {

namespace plan {

double integerValueOfText(const std::string& text) { return std::floor(Variant(text).toDouble()); }

bool differs(Trap& trap, const Widget& w, Prop p, double wanted) {
    return trap.holds([&] { return w.get(p).toDouble() != wanted; });
}

}  // namespace plan

double Corvel::shownStartMinutes(int cell) {
    return plan::integerValueOfText(Stunden(cell).text()) * 60 +
           plan::integerValueOfText(Minuten(cell).text());
}

}  // namespace corvel
