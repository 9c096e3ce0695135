#include "calendar/stored.h"

#include <bit>
#include <cstring>

#include "calendar/refusal.h"

namespace corvel::calendar::stored {

namespace {

static_assert(std::endian::native == std::endian::little, "plans are stored as little-endian doubles");
constexpr size_t blockBytes = sizeof(double) * grid::cells;
constexpr size_t allBytes = 3 * blockBytes;

[[noreturn]] void refuse(Refusal why, const std::string& message) { throw CalendarRefused(why, message); }

std::string named(const std::string& name, int machine) { return "The template '" + name + "' " + whose(machine); }

}  // namespace

std::string planBytes(const PlanValues& p) {
    std::string bytes(allBytes, '\0');
    std::memcpy(bytes.data(), p.start.data(), blockBytes);
    std::memcpy(bytes.data() + blockBytes, p.switches.data(), blockBytes);
    std::memcpy(bytes.data() + 2 * blockBytes, p.targets.data(), blockBytes);
    return bytes;
}

std::optional<PlanValues> planOf(const void* data, size_t size) {
    if (size != allBytes) return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(data);
    PlanValues p;
    std::memcpy(p.start.data(), bytes, blockBytes);
    std::memcpy(p.switches.data(), bytes + blockBytes, blockBytes);
    std::memcpy(p.targets.data(), bytes + 2 * blockBytes, blockBytes);
    return p;
}

std::string whose(int machine) {
    return machine == everyMachine ? "plant-wide" : "of machine " + std::to_string(machine);
}

void noTemplateToFollow(const std::string& name, int machine) {
    refuse(Refusal::UnknownTemplate, "There is no template '" + name + "' " + whose(machine) + " whose day could be followed");
}

void noTemplate(const std::string& name, int machine) {
    refuse(Refusal::UnknownTemplate, "There is no template '" + name + "' " + whose(machine));
}

void noTemplateForMachine(const std::string& name, int machine) {
    refuse(Refusal::UnknownTemplate,
           "Machine " + std::to_string(machine) + " has no template '" + name + "', nor is there a plant-wide one");
}

void templatePlanned(const std::string& name, int machine, Week week, int plannedMachine) {
    refuse(Refusal::InUse, named(name, machine) + " is planned for the week of " + weekText(week) + " of machine " +
                               std::to_string(plannedMachine));
}

void templateFollowedByDays(const std::string& name, int machine, Day first) {
    refuse(Refusal::InUse, named(name, machine) + " is followed by the exception days from " + dayText(first));
}

void templateFollowedOnHolidays(const std::string& name, int machine) {
    refuse(Refusal::InUse, named(name, machine) + " is followed on public holidays");
}

void overlapping(const std::string& note, Day first, Day last) {
    refuse(Refusal::Overlap,
           "The days overlap the entry '" + note + "' from " + dayText(first) + " to " + dayText(last));
}

void noEntry(int64_t id) { refuse(Refusal::UnknownEntry, "There is no exception entry " + std::to_string(id)); }

}  // namespace corvel::calendar::stored
