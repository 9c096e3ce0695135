// The plan's addresses in the data server, built in one place. Each function
// gives the full item string for a topic (and a machine where the target rows
// depend on it); a machine number whose rows cannot be formed throws
// PlatformError 6 (overflow), as the row arithmetic of the controller layout does.
#pragma once

#include <cstdint>
#include <string>

#include "platform/variant.h"

namespace corvel {

// First row of the targets of machine n, 9n - 6, in 16-bit arithmetic (subscription).
int16_t targetFirstRow(int16_t machine);
// The same row as an 8-bit unsigned value (writes): machines 1 to 29.
uint8_t targetFirstRowForWrite(int16_t machine);

// The subscribed plan: range 0 start times, range 1 targets of the machine, range 2 switches.
std::string subscriptionItem(const std::string& topic, int16_t machine);
// The controller's release flag, one cell.
std::string releaseFlagItem(const std::string& topic);
// The topic of a release-flag item ("M01_pp!b11" gives "M01"); "" for any other item.
std::string releaseFlagTopic(const std::string& item);
// Whether a read of the release flag (its range, element (0, 0)) releases input:
// above 0.5, compared as numbers. Throws PlatformError for a result that is no
// array or whose element is no number.
bool releasesInput(const Variant& flag);
// The three block writes, each followed by the write-code cell b1.
std::string timesWriteItem(const std::string& topic);
std::string switchesWriteItem(const std::string& topic);
std::string targetsWriteItem(const std::string& topic, int16_t machine);
// The block a write item fills, without its write code: "M01_pp!b19-e25,b1"
// gives "M01_pp!b19-e25"; "" for an item that ends in no write code.
std::string writtenBlock(const std::string& writeItem);

// Write codes stored in b1 as the last value of each block.
namespace writeCode {
constexpr int16_t Times = 16;
constexpr int16_t Switches = 32;
constexpr int16_t Targets = 8;
}  // namespace writeCode

}  // namespace corvel
