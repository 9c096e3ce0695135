// The calendar on the plant's PostgreSQL store (pgstore/): the tables of schema
// corvel, every row naming its station, each station's machines, templates, weeks
// and settings its own. Each call is one job on the store's worker, one
// transaction, waited for at most `wait`: a server that is away or slow refuses
// it (Unavailable) with the reason, and the next call tries again.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "calendar/calendar_store.h"
#include "pgstore/connection.h"

namespace corvel::calendar {

// Never throws: the schema is made or migrated by the first call.
std::unique_ptr<CalendarStore> openPostgresCalendar(std::shared_ptr<pgstore::Connection> store, std::string station,
                                                    Clock now = systemClock(),
                                                    std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace corvel::calendar
