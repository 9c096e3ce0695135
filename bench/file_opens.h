// Files and folders this program opened: open, openat, fopen and opendir of the C
// library, counted as they pass (a benchmark links file_opens.cpp to count them).
#pragma once

#include <cstdint>

namespace corvel::bench {

uint64_t fileOpens();

}  // namespace corvel::bench
