// The plan check: error records, painting and the message.
//
// A record list is the plain concatenation of records "#<position>:<kind>;<text>".
// Kinds: 1 starts earlier than the position before, 2 the position after starts
// earlier, 3 switched on with zero length, 4 switched on after midnight.
#include <array>
#include <limits>
#include <string_view>

#include "plan/grid.h"
#include "shell/corvel.h"

namespace corvel {

namespace {

constexpr int16_t startsEarlierThanPrevious = 1;
constexpr int16_t nextStartsEarlier = 2;
constexpr int16_t zeroLength = 3;
constexpr int16_t afterMidnight = 4;

// Positions of one run: 0 is Saturday shift 4 of the week before, 29 to 32 the
// Sunday of the week after; the lists are emptied up to 30.
constexpr int lastPosition = 32;
constexpr int lastClearedPosition = 30;

// The keys of HoleText the check asks for.
const std::string shiftKey = "Schicht";
const std::string dayKey = "Tag";

std::string recordHeader(int cell, int kind) {
    return "#" + std::to_string(cell) + ":" + std::to_string(kind) + ";";
}

// Calls onRecord(cell, text) for every record of a list, in list order.
template <class F>
void forEachRecord(std::string_view rest, F&& onRecord) {
    for (size_t mark = rest.find('#'); mark != std::string_view::npos; mark = rest.find('#')) {
        rest.remove_prefix(mark + 1);
        const size_t colon = rest.find(':');
        const size_t semicolon = rest.find(';');
        if (colon == std::string_view::npos || semicolon == std::string_view::npos)
            throw PlatformError(err::InvalidCall, "Invalid procedure call or argument");
        const int16_t cell = toInt16Rounded(numericValueOf(std::string(rest.substr(0, colon))));
        rest.remove_prefix(semicolon + 1);
        const size_t next = rest.find('#');
        onRecord(cell, rest.substr(0, next));
        if (next == std::string_view::npos) return;
        rest.remove_prefix(next);
    }
}

// A "#" in a language text would end the record early and start a false one,
// so the text takes the full-width sign in its place.
void appendWithoutRecordMark(std::string& out, const std::string& text) {
    for (char ch : text) {
        if (ch == '#')
            out += "\xEF\xBC\x83";  // U+FF03
        else
            out += ch;
    }
}

}  // namespace

struct Corvel::PlanCheckRun {
    // The loop counters at the moment of a failure are part of its report.
    int i = 0;
    int n = 0;
    Trap trap{nullptr};
    std::array<double, lastPosition + 1> t{};  // start in minutes, positions 0 to 32
    std::array<bool, lastPosition + 1> e{};    // switched on, positions 1 to 32
    IndexedArray<int32_t, 1, plan::cells> timeColour;
    IndexedArray<int32_t, 1, plan::cells> switchColour;
    std::string message;
};

void Corvel::SyntaxCheck() { checkPlan(false); }

bool Corvel::checkPlan(bool paintAsLeft) {
    PlanCheckRun run;
    run.trap.setDisplay([this, &run](const PlatformError& e) {
        m_.ErrMessage(static_cast<double>(e.number()), e.description(), e.source(),
                      "SyntaxCheck i=" + std::to_string(run.i) + " n=" + std::to_string(run.n));
    });
    // While an input is open the cells keep the colours of the selection. A
    // visibility that cannot be read lets the check run.
    const bool inputOpen = run.trap.value(
        [&] {
            const bool parameterInput = IniEingabe.visible();
            const bool inputMask = Eingabemaske.visible();
            return parameterInput || inputMask;
        },
        false);
    if (inputOpen) return run.trap.failures() == 0;

    // The message is built in the buffer of the last run: a steady plan allocates nothing.
    run.message.swap(checkMessage_);
    readShownPlan(run);
    const Language* language = m_.env().language;
    const std::optional<uint64_t> version =
        language ? language->textsVersion() : std::optional<uint64_t>();
    if (sameCheckAsLast(run, language, version)) {
        // The record lists are still those of that check.
        run.timeColour = lastCheck_.timeColour;
        run.switchColour = lastCheck_.switchColour;
        run.message = lastCheck_.message;
    } else {
        for (run.i = 0; run.i <= lastClearedPosition; ++run.i) {
            timeErrors(run.i).clear();
            enableErrors(run.i).clear();
        }
        run.timeColour.fill(colour::Silver);
        run.switchColour.fill(colour::Silver);
        const int16_t reportsBefore = m_.errorReportCount;
        const int failuresBefore = run.trap.failures();
        addOrderingRecords(run);
        keepOneMidnightWrapPerDay(run);
        addZeroLengthRecords(run);
        addAfterMidnightRecords(run);
        evaluateRecords(run);
        // A failure is reported again by the next check, so that one is built in full.
        lastCheck_.valid = version.has_value() && run.trap.failures() == failuresBefore &&
                           m_.errorReportCount == reportsBefore &&
                           reportsBefore < std::numeric_limits<int16_t>::max();
        lastCheck_.language = language;
        lastCheck_.textsVersion = version.value_or(0);
        lastCheck_.t = run.t;
        lastCheck_.e = run.e;
        lastCheck_.timeColour = run.timeColour;
        lastCheck_.switchColour = run.switchColour;
        lastCheck_.message = run.message;
    }
    // Painted cells stay painted while no colour changes.
    const bool painted = paintAsLeft && checkPainted_.clean && checkPainted_.timeColour == run.timeColour &&
                         checkPainted_.switchColour == run.switchColour;
    if (!painted) {
        const int failuresBefore = run.trap.failures();
        paintCheckedCells(run);
        checkPainted_ = {run.trap.failures() == failuresBefore, run.timeColour, run.switchColour};
    }
    showCheckMessage(run);
    run.message.swap(checkMessage_);
    return run.trap.failures() == 0;
}

bool Corvel::sameCheckAsLast(const PlanCheckRun& run, const Language* language,
                             std::optional<uint64_t> version) const {
    return lastCheck_.valid && version && language == lastCheck_.language &&
           *version == lastCheck_.textsVersion && run.t == lastCheck_.t && run.e == lastCheck_.e;
}

// The record text of a check step, in a buffer that keeps its size from run to run.
std::string& Corvel::freshRecordText() {
    recordText_.clear();
    return recordText_;
}

// The check works on what the grid shows, typed values included.
void Corvel::readShownPlan(PlanCheckRun& run) {
    for (run.i = 1; run.i <= plan::days; ++run.i) {
        for (run.n = 1; run.n <= plan::shiftsPerDay; ++run.n) {
            const int p = plan::cellOf(run.i, run.n);
            run.trap.step([&] { run.t[p] = shownStartMinutes(p); });
            run.trap.step([&] { run.e[p] = shiftEnabled(p - 1); });
        }
    }
    run.t[0] = run.t[plan::cells];
    for (int s = 1; s <= plan::shiftsPerDay; ++s) {
        run.t[plan::cells + s] = run.t[s];
        run.e[plan::cells + s] = run.e[s];
    }
}

void Corvel::addOrderingRecords(PlanCheckRun& run) {
    for (run.i = 0; run.i < plan::cells + 1; ++run.i) {
        const int16_t p = static_cast<int16_t>(run.i);
        if (!(run.t[p + 1] < run.t[p])) continue;
        run.trap.step([&] {
            std::string& text = freshRecordText();
            appendHoleText(text, shiftKey, p + 1);
            text += " < ";
            appendHoleText(text, shiftKey, p);
            FehlerDazu(timeErrors(p), p, nextStartsEarlier, text);
        });
        run.trap.step([&] {
            std::string& text = freshRecordText();
            appendHoleText(text, shiftKey, p);
            text += " > ";
            appendHoleText(text, shiftKey, p + 1);
            FehlerDazu(timeErrors(p + 1), p + 1, startsEarlierThanPrevious, text);
        });
    }
}

// A day may pass midnight once: its first descent is the wrap, not an error.
// Its last pair joins shift 4 with the next day's shift 1.
void Corvel::keepOneMidnightWrapPerDay(PlanCheckRun& run) {
    for (run.i = 1; run.i <= plan::days; ++run.i) {
        int firstDescent = 0;
        int descents = 0;
        for (run.n = 1; run.n <= plan::shiftsPerDay; ++run.n) {
            const int p = plan::cellOf(run.i, run.n);
            if (run.t[p + 1] < run.t[p] && descents++ == 0) firstDescent = p;
        }
        if (descents != 1) continue;
        const auto p = static_cast<int16_t>(firstDescent);
        run.trap.step([&] { FehlerWeg(p, nextStartsEarlier); });
        run.trap.step([&] { FehlerWeg(p + 1, startsEarlierThanPrevious); });
    }
}

// A switched-off shift may have zero length.
void Corvel::addZeroLengthRecords(PlanCheckRun& run) {
    for (run.i = 1; run.i <= plan::cells; ++run.i) {
        const auto j = static_cast<int16_t>(run.i);
        if (!(run.t[j] == run.t[j + 1] && run.e[j])) continue;
        run.trap.step([&] {
            std::string& text = freshRecordText();
            appendHoleText(text, shiftKey, j);
            text += " = 'X' (";
            appendHoleText(text, shiftKey, j);
            text += "=";
            appendHoleText(text, shiftKey, j + 1);
            text += ")";
            FehlerDazu(enableErrors(j), j, zeroLength, text);
        });
    }
}

// From the first descent inside a day on, its shifts start on the next day.
void Corvel::addAfterMidnightRecords(PlanCheckRun& run) {
    for (run.i = 1; run.i <= plan::days; ++run.i) {
        const int p = plan::cellOf(run.i, 0);
        int firstLate = 0;
        for (run.n = 1; run.n <= plan::shiftsPerDay - 1 && firstLate == 0; ++run.n)
            if (run.t[p + run.n + 1] < run.t[p + run.n]) firstLate = p + run.n + 1;
        if (firstLate == 0) continue;
        for (run.n = firstLate; run.n <= p + plan::shiftsPerDay; ++run.n) {
            const auto j = static_cast<int16_t>(run.n);
            if (!run.e[j]) continue;
            run.trap.step([&] {
                std::string& text = freshRecordText();
                appendHoleText(text, shiftKey, j);
                text += " = 'X' (";
                appendHoleText(text, dayKey, j + plan::shiftsPerDay);
                text += ")";
                FehlerDazu(enableErrors(j), j, afterMidnight, text);
            });
        }
    }
}

// Any ordering error outranks any switch error; within a list the lower cell wins.
void Corvel::evaluateRecords(PlanCheckRun& run) {
    run.message.clear();
    const auto evaluate = [&](IndexedArray<std::string, 0, 33>& lists,
                              IndexedArray<int32_t, 1, plan::cells>& colours) {
        for (run.i = 1; run.i <= plan::cells; ++run.i) {
            const std::string& list = lists(run.i);
            if (list.empty()) continue;
            run.trap.step([&] {
                forEachRecord(list, [&](int16_t cell, std::string_view text) {
                    colours(cell) = colour::DarkRed;
                    if (run.message.empty()) run.message = text;
                });
            });
        }
    };
    evaluate(timeErrors, run.timeColour);
    evaluate(enableErrors, run.switchColour);
}

// Only colours that differ are written: a steady plan writes none.
void Corvel::paintCheckedCells(PlanCheckRun& run) {
    for (run.i = 1; run.i <= plan::cells; ++run.i) {
        const int cell = run.i;
        const int32_t timeColour = run.timeColour(cell);
        for (const ControlArray* part : {&Stunden, &Minuten}) {
            Widget& w = (*part)(cell);
            if (plan::differs(run.trap, w, Prop::BackColor, timeColour))
                run.trap.step([&] { w.setBackColor(timeColour); });
        }
        const int32_t switchColour = run.switchColour(cell);
        if (plan::differs(run.trap, Sollwert(cell), Prop::BackColor, switchColour))
            run.trap.step([&] { Sollwert(cell).setBackColor(switchColour); });
    }
}

// The text is written on every run with a message; visibility only when it changes.
void Corvel::showCheckMessage(PlanCheckRun& run) {
    if (run.message.empty()) {
        if (run.trap.holds([&] { return FehlerText.visible(); }))
            run.trap.step([&] { FehlerText.setVisible(false); });
        return;
    }
    run.trap.step([&] { FehlerText.setText(run.message); });
    if (run.trap.holds([&] { return !FehlerText.visible(); }))
        run.trap.step([&] { FehlerText.setVisible(true); });
}

void Corvel::FehlerDazu(std::string& list, int16_t cell, int16_t kind, const std::string& text) {
    Trap trap(m_.reportAs("FehlerDazu"));
    trap.step([&] {
        std::string header = recordHeader(cell, kind);
        if (list.find(header) != std::string::npos) return;  // one record per position and kind
        list += header;
        appendWithoutRecordMark(list, text);
    });
}

// Position 29 is cell 1 of the next week: its record goes from cell 1 as well.
void Corvel::FehlerWeg(int16_t position, int16_t kind) {
    Trap trap(m_.reportAs("FehlerWeg"));
    const auto remove = [&](int q) {
        trap.step([&] {
            std::string& list = timeErrors(q);
            const size_t start = list.find(recordHeader(q, kind));
            if (start == std::string::npos) return;
            const size_t next = list.find('#', start + 1);
            if (next == std::string::npos)
                list.erase(start);
            else
                list.erase(start, next - start);
        });
    };
    remove(position);
    if (position == plan::cells + 1) remove(1);
}

}  // namespace corvel
