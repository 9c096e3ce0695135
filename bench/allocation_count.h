// Every heap allocation of a benchmark program that links allocation_count.cpp
// is counted: a steady path should make none.
#pragma once

#include <cstdint>

namespace corvel::bench {

// Allocations (operator new of any form) since the program started.
uint64_t heapAllocations();

}  // namespace corvel::bench
