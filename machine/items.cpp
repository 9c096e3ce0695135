#include "machine/items.h"

#include <string_view>

#include "platform/error.h"

namespace corvel {

namespace {

PlatformError rowOverflow() { return PlatformError(err::Overflow, "Overflow"); }

// "_pp!" joins the topic and its cell ranges in every item of the plan.
std::string plan(const std::string& topic, const std::string& ranges) {
    return topic + "_pp!" + ranges;
}

// Each block write ends in the write-code cell.
constexpr std::string_view withWriteCode = ",b1";

// "g" + r + "-j" + (r + 6): the seven target rows starting at r.
std::string targetRange(int first) {
    return "g" + std::to_string(first) + "-j" + std::to_string(first + 6);
}

}  // namespace

int16_t targetFirstRow(int16_t machine) {
    int row = (machine - 1) * 9 + 3;
    if (row < INT16_MIN || row > INT16_MAX) throw rowOverflow();
    return static_cast<int16_t>(row);
}

uint8_t targetFirstRowForWrite(int16_t machine) {
    int row = (machine - 1) * 9 + 3;
    if (row < 0 || row > UINT8_MAX) throw rowOverflow();
    return static_cast<uint8_t>(row);
}

std::string subscriptionItem(const std::string& topic, int16_t machine) {
    return plan(topic, "b19-e25," + targetRange(targetFirstRow(machine)) + ",b28-e34");
}

std::string releaseFlagItem(const std::string& topic) { return plan(topic, "b11"); }

std::string releaseFlagTopic(const std::string& item) {
    size_t at = item.find("_pp!");
    if (at == std::string::npos) return "";
    std::string topic = item.substr(0, at);
    return item == releaseFlagItem(topic) ? topic : "";
}

bool releasesInput(const Variant& flag) { return flag.array().at(0, 0).toDouble() > 0.5; }

std::string timesWriteItem(const std::string& topic) { return plan(topic, "b19-e25") + std::string(withWriteCode); }

std::string switchesWriteItem(const std::string& topic) { return plan(topic, "b28-e34") + std::string(withWriteCode); }

std::string targetsWriteItem(const std::string& topic, int16_t machine) {
    return plan(topic, targetRange(targetFirstRowForWrite(machine))) + std::string(withWriteCode);
}

std::string writtenBlock(const std::string& writeItem) {
    if (!writeItem.ends_with(withWriteCode)) return "";
    return writeItem.substr(0, writeItem.size() - withWriteCode.size());
}

}  // namespace corvel
