// What tells a file or folder as it is now from the same one changed: its identity,
// size and times. Kept results (recognised pictures, resolved names) hold only
// while the stamp stays.
#pragma once

#include <string>

namespace corvel::linuxfs {

struct FileStamp {
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;
};

enum class Kind { File, Folder };

// The stamp of a plain file or folder (links followed); false for anything else.
bool stampOf(const std::string& path, Kind kind, FileStamp& stamp);

// True when the stamp is older than the file system's clock step: a change within
// the same step as the stamp would leave the times as they are, so a stamp that
// fresh is no proof of anything and what it stands for is not kept.
bool settled(const FileStamp& stamp);

}  // namespace corvel::linuxfs
