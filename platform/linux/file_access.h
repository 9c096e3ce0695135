// Reading files of the Linux layer: open, read, line by line. Failures are
// PlatformErrors with the file's name in the description.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/services.h"

namespace corvel::linuxfs {

// Error numbers of file access beyond platform/error.h.
constexpr int FileAccessError = 75;  // path/file access error
constexpr int DeviceIoError = 57;    // a read that failed

// Longest line handed out; the rest of a longer line is skipped, so a binary or
// huge file never costs more memory than this.
constexpr size_t maxLineLength = 64 * 1024;

// A plain file opened for reading. Missing: error 53; a folder, device or pipe,
// or no right to read: error 75.
class ReadFile {
public:
    explicit ReadFile(const std::string& path);
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Up to size bytes into buffer; 0 at the end of the file. Throws error 57.
    size_t read(char* buffer, size_t size);
    // Up to size bytes from the start of the file (fewer when it is shorter).
    std::string head(size_t size);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// Lines ended by CR LF or LF; the last line may lack its end.
class FileLineReader : public FileSystem::LineReader {
public:
    explicit FileLineReader(const std::string& path) : file_(path), buffer_(16 * 1024) {}
    bool next(std::string& line) override;

private:
    bool refill();
    ReadFile file_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

}  // namespace corvel::linuxfs
