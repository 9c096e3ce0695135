// Names of plan positions in the current language.
#include <cmath>

#include "plan/grid.h"
#include "shell/corvel.h"

namespace corvel {

namespace {

// Day and shift of a plan position; positions outside the week wrap into it
// (0 is Saturday shift 4, 29 to 32 are Sunday shifts 1 to 4).
struct Position {
    int day;
    int shift;
};

Position positionOf(int n) {
    int day = static_cast<int>(std::floor((n + 3) / 4.0));
    if (day > plan::days) {
        day = 1;
        n -= plan::cells;
    }
    if (day < 1) {
        day = plan::days;
        n += plan::cells;
    }
    return {day, n - (day - 1) * plan::shiftsPerDay};
}

}  // namespace

std::string Corvel::HoleText(const std::string& key, int16_t index) {
    std::string name;
    appendHoleText(name, key, index);
    return name;
}

// The plan check builds its record texts in buffers it keeps, so it appends.
void Corvel::appendHoleText(std::string& out, const std::string& key, int16_t index) {
    Trap trap(m_.reportAs("HoleText"));
    const Position at = positionOf(index);
    const std::string upper = upperCase(key);
    const size_t start = out.size();
    // One step: the first failing lookup skips the rest and leaves the name empty.
    if (upper == "SCHICHT") {
        if (!trap.step([&] {
                out += languageText(textkey::component(10));
                out += ' ';
                out += languageText(textkey::dayLabel(at.day));
                out += ' ';
                out += languageText(textkey::shiftLabel(at.shift));
            }))
            out.resize(start);
    } else if (upper == "TAG") {
        if (!trap.step([&] {
                out += languageText(textkey::component(10));
                out += " = ";
                out += languageText(textkey::dayLabel(at.day));
            }))
            out.resize(start);
    }
}

// The labels follow a language change by themselves; the message is rebuilt
// with freshly looked-up names.
void Corvel::Header_SpracheGeandert() {
    Trap trap(m_.reportAs("Header_SpracheGeandert"));
    if (planValid()) trap.step([&] { SyntaxCheck(); });
}

}  // namespace corvel
