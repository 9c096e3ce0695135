// Writing the plan to the controller and discarding changes.
#include "machine/items.h"
#include "machine/planvalues.h"
#include "shell/corvel.h"

namespace corvel {

namespace {

using Times = IndexedArray<Date, 0, grid::lastCellIndex>;
using Values = IndexedArray<double, 0, grid::lastCellIndex>;

// Start times as the grid shows them: hour and minute texts, rounded, with carry.
Times timesFromGrid(const ControlArray& hours, const ControlArray& minutes) {
    Times t;
    for (int c = 1; c <= grid::cells; ++c) {
        int16_t h = toInt16Rounded(numericValueOf(hours(c).text()));
        int16_t m = toInt16Rounded(numericValueOf(minutes(c).text()));
        t(c - 1) = timeSerial(h, m, 0);
    }
    return t;
}

Values switchesFromGrid(const IndexedArray<bool, 0, grid::lastCellIndex>& enabled) {
    Values v;
    for (int c = 1; c <= grid::cells; ++c) v(c - 1) = enabled(c - 1) ? 1.0 : 0.0;
    return v;
}

Values targetsFromGrid(const ControlArray& targets) {
    Values v;
    for (int c = 1; c <= grid::cells; ++c) v(c - 1) = numericValueOf(targets(c).text());
    return v;
}

// The 28 values of a block in cell order, then the write code for b1.
template <class Block>
Variant blockValues(const Block& block, int16_t code) {
    std::vector<Variant> list;
    list.reserve(grid::cells + 1);
    for (int c = 1; c <= grid::cells; ++c) list.emplace_back(block(c - 1));
    list.emplace_back(code);
    return Variant::array1(std::move(list));
}

// The block's cells without the write code's b1: "M01_pp!b19-e25,b1" -> "M01_pp!b19-e25".
std::string cellsOf(const std::string& writeItem) { return writeItem.substr(0, writeItem.rfind(',')); }

}  // namespace

std::array<BlockWrite, 3> planWrites(const std::string& topic, int16_t machine, const PlanValues& plan) {
    Times times;
    Values switches, targets;
    for (int i = 0; i < grid::cells; ++i) {
        times(i) = Date{plan.start[static_cast<size_t>(i)]};
        switches(i) = plan.switches[static_cast<size_t>(i)];
        targets(i) = plan.targets[static_cast<size_t>(i)];
    }
    const std::string timesItem = timesWriteItem(topic), switchesItem = switchesWriteItem(topic),
                      targetsItem = targetsWriteItem(topic, machine);
    return {BlockWrite{PlanField::Start, cellsOf(timesItem), timesItem, blockValues(times, writeCode::Times)},
            BlockWrite{PlanField::Switch, cellsOf(switchesItem), switchesItem, blockValues(switches, writeCode::Switches)},
            BlockWrite{PlanField::Target, cellsOf(targetsItem), targetsItem, blockValues(targets, writeCode::Targets)}};
}

PlanValues takenOverPlan(const Corvel& c) {
    PlanValues v;
    for (int i = 0; i < grid::cells; ++i) {
        v.start[i] = c.shiftTimes(i).serial;
        v.switches[i] = c.shiftEnableValues(i);
        v.targets[i] = c.shiftTargets(i);
    }
    return v;
}

PlanValues shownPlan(const Corvel& c) {
    Times times = timesFromGrid(c.Stunden, c.Minuten);
    Values switches = switchesFromGrid(c.shiftEnabled);
    Values targets = targetsFromGrid(c.Ziel);
    PlanValues v;
    for (int i = 0; i < grid::cells; ++i) {
        v.start[i] = times(i).serial;
        v.switches[i] = switches(i);
        v.targets[i] = targets(i);
    }
    return v;
}

void Corvel::WerteLesen() {
    Trap trap(m_.reportAs("WerteLesen"));
    restoreFooterKeys(trap);
    trap.step([&] { WerteZeigen(); });
    trap.step([&] { EingabeDarstellen(false); });
    trap.step([&] { FußzeileFreigabe(true); });
}

// A block's members take the new values only once the controller has them, so
// a failed write never shows an unwritten plan as written. After a failure the
// operator's changes stay pending (green, keys 10 and 11 armed): key 10 tries
// again, key 11 discards.
void Corvel::WerteSchreiben() {
    Trap trap(m_.dataServerMessageDisplay());
    restoreFooterKeys(trap);
    bool allWritten = true;
    if (planValid()) {
        std::unique_ptr<DataServer> server;  // created at the first write, released at the end
        auto write = [&](const std::string& item, const Variant& values) {
            if (!server) {
                if (!m_.env().dataServers)
                    throw PlatformError(err::ObjectMissing, "No data server");
                server = m_.env().dataServers->create();
            }
            server->WriteItem(item, values, design::DataServerTimeout);
        };
        allWritten &= trap.step([&] {
            Times times = timesFromGrid(Stunden, Minuten);
            write(timesWriteItem(dcsTopic), blockValues(times, writeCode::Times));
            shiftTimes = times;
        });
        allWritten &= trap.step([&] {
            Values switches = switchesFromGrid(shiftEnabled);
            write(switchesWriteItem(dcsTopic), blockValues(switches, writeCode::Switches));
            shiftEnableValues = switches;
        });
        allWritten &= trap.step([&] {
            Values targets = targetsFromGrid(Ziel);
            write(targetsWriteItem(dcsTopic, currentMachine),
                  blockValues(targets, writeCode::Targets));
            shiftTargets = targets;
        });
    }
    if (allWritten) {
        trap.step([&] { EingabeDarstellen(false); });
        trap.step([&] { FußzeileFreigabe(true); });
        return;
    }
    changesPending = true;
    trap.step([&] { EingabeDarstellen(true); });
    armConfirmKeys(trap);
}

}  // namespace corvel
