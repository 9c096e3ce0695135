// The wall clock on Linux.
#pragma once

#include <ctime>

#include "platform/services.h"

namespace corvel {

// Local time in whole seconds, as a Date.
class SystemClock : public Clock {
public:
    Date now() override;
};

// The Date of a local broken-down time (days since 1899-12-30 plus the day fraction).
Date dateOfLocalTime(const std::tm& local);

}  // namespace corvel
