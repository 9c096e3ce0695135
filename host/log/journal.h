// The station's log: standard error, and under systemd the journal with each
// line's priority, so that journalctl -p err shows the errors.
#pragma once

#include <optional>
#include <string>

#include <spdlog/common.h>

namespace corvel::host {

// "debug", "info", "warning", "error" (the names of logLevel in host/station.json).
std::optional<spdlog::level::level_enum> logLevelNamed(const std::string& name);

// The default logger of a program: on standard error, with journald's priority
// prefixes when standard error is the journal's stream (JOURNAL_STREAM).
void startLog(const std::string& program);

// Whether standard error is connected to the journal.
bool loggingToJournal();

}  // namespace corvel::host
