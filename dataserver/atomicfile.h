// Replacing a file so that a crash or power loss leaves either the old or the
// new content on disk, never a mixture: write a temporary file in the same
// folder, flush it to the disk, rename it over the old one, flush the folder.
// The temporary file is created exclusively and never through a symbolic link.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/error.h"

namespace corvel::dataserver {

// The error number of every failure of the table and its file (path/file access error).
constexpr int fileAccessError = 75;

// A file operation that failed: the description names the file and the
// operating system's reason; osError is its errno.
class FileError : public PlatformError {
public:
    FileError(std::string description, int osError)
        : PlatformError(fileAccessError, std::move(description), "ControllerTable"), osError_(osError) {}
    int osError() const { return osError_; }

private:
    int osError_;
};

// The steps of a replacement, in order; tests stop or fail a step through the hook.
enum class AtomicStage { Open, Write, Sync, Rename, SyncFolder };

// Called before each stage; it may throw to simulate a failure or a crash there.
using AtomicHook = std::function<void(AtomicStage)>;

// The system calls a replacement makes, as a seam: a test puts one in that
// records (or fails) them. The default makes the calls of the system.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual int open(const std::string& path, int flags, mode_t mode);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const std::string& from, const std::string& to);
    virtual int unlink(const std::string& path);
};

// The temporary file a replacement of path writes first.
std::string temporaryFileOf(const std::string& path);

// Removes the temporary file a killed replacement left (a link is removed, not
// followed); true when there was one.
bool removeLeftover(const std::string& path);

// Replaces the content of path. Throws FileError naming the file and the
// operating system's reason (no space, read-only, ...) when any step fails;
// the old file is then unchanged and the temporary file removed. A file or
// link already standing where the temporary file goes is removed first.
void replaceFileAtomically(const std::string& path, const std::string& content,
                           const AtomicHook& hook = nullptr, FileOps* ops = nullptr);

}  // namespace corvel::dataserver
