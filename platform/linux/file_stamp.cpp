#include "platform/linux/file_stamp.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace corvel::linuxfs {

namespace {
long long nanoseconds(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }
// Far more than the coarse clock's step, which file times are taken from.
constexpr long long settleTime = 100'000'000;  // 100 ms
}  // namespace

bool stampOf(const std::string& path, Kind kind, FileStamp& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (kind == Kind::File ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return false;
    stamp = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
             static_cast<unsigned long long>(st.st_size), nanoseconds(st.st_mtim),
             nanoseconds(st.st_ctim)};
    return true;
}

bool settled(const FileStamp& stamp) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return std::max(stamp.modified, stamp.changed) < nanoseconds(now) - settleTime;
}

}  // namespace corvel::linuxfs
