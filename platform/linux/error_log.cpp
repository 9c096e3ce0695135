#include "platform/linux/error_log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <cstdio>

#include "platform/error.h"
#include "platform/linux/file_access.h"

namespace corvel {

namespace {

constexpr const char* errorSource = "ErrorLog";

// A field of the line in quotes; quotes, backslashes and control characters are
// escaped so that every report stays on one line.
std::string asField(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

FileErrorLog::FileErrorLog(const std::filesystem::path& file, size_t maxBytes) : file_(file) {
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>(file.string(), maxBytes, 1);
        // Not registered in spdlog's global registry: the log belongs to its owner.
        logger_ = std::make_unique<spdlog::logger>("corvel-errors", std::move(sink));
        logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e %v", spdlog::pattern_time_type::local);
        logger_->flush_on(spdlog::level::trace);
        logger_->set_error_handler([this](const std::string& message) { writeError_ = message; });
    } catch (const std::exception& e) {
        throw PlatformError(linuxfs::FileAccessError,
                            "The error log '" + file.string() + "' cannot be created: " + e.what(),
                            errorSource);
    }
}

FileErrorLog::~FileErrorLog() = default;

void FileErrorLog::ErrMessage(double& number, std::string& description, std::string& source,
                              const std::string& text, bool first) {
    if (!logger_)
        throw PlatformError(err::ObjectMissing, "The error log '" + file_.string() + "' is closed",
                            errorSource);
    writeError_.clear();
    logger_->info("number={} source={} description={} report={}", formatGeneral(number),
                  asField(source), asField(description), asField(text));
    if (!writeError_.empty())
        throw PlatformError(linuxfs::DeviceIoError,
                            "Writing the error log '" + file_.string() + "' failed: " + writeError_,
                            errorSource);
}

void FileErrorLog::CloseMe() {
    if (!logger_) return;
    logger_->flush();
    logger_.reset();
}

}  // namespace corvel
