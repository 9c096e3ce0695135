#include "dataserver/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvel::dataserver {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw FileError("Cannot " + what + " \"" + path + "\": " + std::strerror(error), error);
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class FileHandle {
public:
    FileHandle(FileOps& ops, int fd) : ops_(ops), fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ops_.close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    // Closes now; a failing close is a failing write on some file systems.
    int close() {
        int r = ops_.close(fd_);
        fd_ = -1;
        return r;
    }

private:
    FileOps& ops_;
    int fd_;
};

void writeAll(FileOps& ops, int fd, const std::string& content, const std::string& path) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ops.write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", path, errno);
        }
        done += static_cast<size_t>(n);
    }
}

void syncFolder(FileOps& ops, const std::string& folder) {
    FileHandle dir(ops, ops.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (dir.get() < 0) fail("open the folder", folder, errno);
    if (ops.fsync(dir.get()) != 0) fail("flush the folder", folder, errno);
}

// Exclusive, and no link followed: a link planted there makes the open fail
// instead of redirecting the write.
int openTemporary(FileOps& ops, const std::string& temp) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ops.open(temp, flags, 0644);
    if (fd < 0 && errno == EEXIST) {
        // Only this table writes here: what stands there is a leftover or planted.
        if (ops.unlink(temp) != 0 && errno != ENOENT) fail("remove the stale", temp, errno);
        fd = ops.open(temp, flags, 0644);
    }
    return fd;
}

}  // namespace

int FileOps::open(const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); }
ssize_t FileOps::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
int FileOps::unlink(const std::string& path) { return ::unlink(path.c_str()); }

std::string temporaryFileOf(const std::string& path) { return path + ".tmp"; }

bool removeLeftover(const std::string& path) {
    std::string temp = temporaryFileOf(path);
    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return false;  // not ours to remove; the next write reports it
    if (::unlink(temp.c_str()) != 0) fail("remove the stale", temp, errno);
    return true;
}

void replaceFileAtomically(const std::string& path, const std::string& content, const AtomicHook& hook,
                           FileOps* given) {
    static FileOps system;
    FileOps& ops = given ? *given : system;
    auto stage = [&](AtomicStage s) {
        if (hook) hook(s);
    };
    const std::string temp = temporaryFileOf(path);
    stage(AtomicStage::Open);
    FileHandle file(ops, openTemporary(ops, temp));
    if (file.get() < 0) fail("create", temp, errno);
    try {
        stage(AtomicStage::Write);
        writeAll(ops, file.get(), content, temp);
        stage(AtomicStage::Sync);
        if (ops.fsync(file.get()) != 0) fail("flush", temp, errno);
        if (file.close() != 0) fail("close", temp, errno);
        stage(AtomicStage::Rename);
        if (ops.rename(temp, path) != 0) fail("rename to", path, errno);
    } catch (const PlatformError&) {
        ops.unlink(temp);
        throw;
    }
    // The new content is in place; flushing the folder makes the rename itself durable.
    stage(AtomicStage::SyncFolder);
    syncFolder(ops, folderOf(path));
}

}  // namespace corvel::dataserver
