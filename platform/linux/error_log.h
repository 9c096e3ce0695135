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
// when the process dies. A file that reaches its bound becomes the one older
// file (Corvel.log -> Corvel.1.log) and a new one begins, so a component that
// reports a fault every second cannot fill the disk.
class FileErrorLog : public ErrorLog {
public:
    static constexpr size_t defaultMaxBytes = 1024 * 1024;
    // Opens (creates) the file for appending; throws PlatformError when it cannot.
    explicit FileErrorLog(const std::filesystem::path& file, size_t maxBytes = defaultMaxBytes);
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
