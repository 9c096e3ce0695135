#include "platform/linux/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace corvel::linuxfs {

namespace {

constexpr const char* errorSource = "FileSystem";

std::string reason(int error) { return std::strerror(error); }

}  // namespace

ReadFile::ReadFile(const std::string& path) : path_(path) {
    if (path.empty() || path.find('\0') != std::string::npos)
        throw PlatformError(err::FileNotFound, "File '" + path + "' not found", errorSource);
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            throw PlatformError(err::FileNotFound, "File '" + path + "' not found", errorSource);
        throw PlatformError(FileAccessError, "File '" + path + "' cannot be opened: " + reason(e),
                            errorSource);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw PlatformError(FileAccessError, "'" + path + "' is not a plain file", errorSource);
    }
}

ReadFile::~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t ReadFile::read(char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR)
            throw PlatformError(DeviceIoError,
                                "Reading '" + path_ + "' failed: " + reason(errno), errorSource);
    }
}

std::string ReadFile::head(size_t size) {
    std::string data(size, '\0');
    size_t have = 0;
    while (have < size) {
        size_t n = read(data.data() + have, size - have);
        if (n == 0) break;
        have += n;
    }
    data.resize(have);
    return data;
}

bool FileLineReader::refill() {
    pos_ = 0;
    end_ = file_.read(buffer_.data(), buffer_.size());
    return end_ > 0;
}

bool FileLineReader::next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (pos_ == end_ && !refill()) break;
        any = true;
        const char* start = buffer_.data() + pos_;
        const size_t available = end_ - pos_;
        const void* newline = std::memchr(start, '\n', available);
        size_t length = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start)
                                : available;
        size_t room = maxLineLength - line.size();
        line.append(start, std::min(length, room));
        pos_ += length;
        if (newline) {
            ++pos_;
            break;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

}  // namespace corvel::linuxfs
