#include "dataserver/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/error.h"

namespace corvel::dataserver {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw PlatformError(fileAccessError,
                        "Cannot " + what + " \"" + path + "\": " + std::strerror(error),
                        "ControllerTable");
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    // Closes now; a failing close is a failing write on some file systems.
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

void writeAll(int fd, const std::string& content, const std::string& path) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", path, errno);
        }
        done += static_cast<size_t>(n);
    }
}

void syncFolder(const std::string& folder) {
    FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) fail("open the folder", folder, errno);
    if (::fsync(dir.get()) != 0) fail("flush the folder", folder, errno);
}

}  // namespace

std::string temporaryFileOf(const std::string& path) { return path + ".tmp"; }

void replaceFileAtomically(const std::string& path, const std::string& content,
                           const AtomicHook& hook) {
    auto stage = [&](AtomicStage s) {
        if (hook) hook(s);
    };
    const std::string temp = temporaryFileOf(path);
    stage(AtomicStage::Open);
    FileHandle file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) fail("create", temp, errno);
    try {
        stage(AtomicStage::Write);
        writeAll(file.get(), content, temp);
        stage(AtomicStage::Sync);
        if (::fsync(file.get()) != 0) fail("flush", temp, errno);
        if (file.close() != 0) fail("close", temp, errno);
        stage(AtomicStage::Rename);
        if (::rename(temp.c_str(), path.c_str()) != 0) fail("rename to", path, errno);
    } catch (const PlatformError&) {
        ::unlink(temp.c_str());
        throw;
    }
    // The new content is in place; flushing the folder makes the rename itself durable.
    stage(AtomicStage::SyncFolder);
    syncFolder(folderOf(path));
}

}  // namespace corvel::dataserver
