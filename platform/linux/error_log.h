// The error log on Linux: one line per report appended to a log file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/services.h"

namespace spdlog {
class logger;
}

namespace corvel {

// Each report becomes one line with the local time, the error's number, source
// and description and the report text, flushed at once so that nothing is lost
// when the process dies.
class FileErrorLog : public ErrorLog {
public:
    // Opens (creates) the file for appending; throws PlatformError when it cannot.
    explicit FileErrorLog(const std::filesystem::path& file);
    ~FileErrorLog() override;

    // Throws PlatformError when the line cannot be written or the log was closed.
    void ErrMessage(double& number, std::string& description, std::string& source,
                    const std::string& text, bool first) override;
    void CloseMe() override;

private:
    std::filesystem::path file_;
    std::unique_ptr<spdlog::logger> logger_;
    std::string writeError_;
};

}  // namespace corvel
