#include "host/log/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace corvel::host {

namespace {

// syslog's numbers, as journald reads them from a "<N>" at the start of a line.
int priorityOf(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug: return 7;
        case spdlog::level::info: return 6;
        case spdlog::level::warn: return 4;
        case spdlog::level::err: return 3;
        default: return 2;
    }
}

// Each line with its priority and without a time: the journal stamps it.
class JournalStreamSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t text;
        formatter_->format(msg, text);
        const std::string prefix = "<" + std::to_string(priorityOf(msg.level)) + ">";
        std::string out = prefix;
        for (size_t i = 0; i < text.size(); ++i) {
            out += text[i];
            // A message of several lines keeps its priority on every one.
            if (text[i] == '\n' && i + 1 < text.size()) out += prefix;
        }
        std::fwrite(out.data(), 1, out.size(), stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

}  // namespace

std::optional<spdlog::level::level_enum> logLevelNamed(const std::string& name) {
    if (name == "debug") return spdlog::level::debug;
    if (name == "info") return spdlog::level::info;
    if (name == "warning") return spdlog::level::warn;
    if (name == "error") return spdlog::level::err;
    return std::nullopt;
}

// JOURNAL_STREAM holds "device:inode" of the stream systemd connected; a
// program whose standard error was redirected elsewhere keeps plain lines.
bool loggingToJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (!stream || fstat(STDERR_FILENO, &st) != 0) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    return device == static_cast<unsigned long long>(st.st_dev) && inode == static_cast<unsigned long long>(st.st_ino);
}

void startLog(const std::string& program) {
    std::shared_ptr<spdlog::logger> logger;
    if (loggingToJournal()) {
        logger = std::make_shared<spdlog::logger>(program, std::make_shared<JournalStreamSink>());
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
        spdlog::register_logger(logger);
    } else {
        logger = spdlog::stderr_color_mt(program);
    }
    spdlog::set_default_logger(logger);
    spdlog::flush_on(spdlog::level::debug);
}

}  // namespace corvel::host
