#include "plan/grid.h"

#include <cmath>

#include "shell/corvel.h"

namespace corvel {

namespace plan {

double integerValueOfText(const std::string& text) { return std::floor(Variant(text).toDouble()); }

double integerValueOfStoredText(const Variant& text) {
    const std::string* s = text.stringIf();
    if (!s) return integerValueOfText(text.toString());
    // Plain digits need no number parser.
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

}  // namespace plan

double Corvel::shownStartMinutes(int cell) {
    const Widget& hours = Stunden(cell);
    const Widget& minutes = Minuten(cell);
    ShownStart& kept = shownStarts_(cell);
    const uint32_t hoursNow = hours.revision();
    const uint32_t minutesNow = minutes.revision();
    if (hoursNow != 0 && minutesNow != 0 && kept.hours == hoursNow && kept.minutes == minutesNow)
        return kept.value;
    const double value = plan::integerValueOfText(hours.peek(Prop::Text)) * 60 +
                         plan::integerValueOfText(minutes.peek(Prop::Text));
    kept = {hoursNow, minutesNow, value};
    return value;
}

}  // namespace corvel
