#include "platform/linux/change_watch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace corvel::linuxfs {

namespace {

// What a file itself does: its content, size, times, links, identity at its name.
constexpr unsigned fileMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
// What changes a folder's entries as well.
constexpr unsigned folderMask =
    IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF;
// What a folder above does that changes what a path below it names: moved, removed,
// its access changed. A folder of a canonical path cannot be replaced otherwise.
constexpr unsigned aboveMask = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

// File systems on which every change goes through this kernel, so that it is heard of.
bool heardOfEverything(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x01021994:  // tmpfs
        case 0x9123683E:  // btrfs
        case 0x58465342:  // xfs
        case 0xF2F52010:  // f2fs
            return true;
        default:
            return false;
    }
}

// The run of checks open on this thread, if any: of which watcher, how deep, and
// whether its notices were read.
struct Run {
    const ChangeWatch* watch = nullptr;
    int depth = 0;
    bool drained = false;
};
thread_local Run run;

bool isCanonical(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real && path == real.get();
}

}  // namespace

ChangeWatch& ChangeWatch::shared() {
    static ChangeWatch watch;
    return watch;
}

ChangeWatch::ChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ChangeWatch::~ChangeWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool ChangeWatch::add(const std::string& path, Kind kind, Mark& mark) {
    if (fd_ < 0 || !isCanonical(path)) return false;
    std::lock_guard lock(mutex_);
    drain();
    Mark made = mark;
    if (made.places.empty()) {
        made.lost = lost_;
        made.sure = notices_;
    }
    const bool folder = kind == Kind::Folder;
    if (!watchPlace(path, folder ? folderMask | IN_ONLYDIR : fileMask, folder, made)) return false;
    for (std::string above = path; above != "/";) {
        above.erase(std::max<size_t>(above.rfind('/'), 1));
        if (!watchPlace(above, aboveMask, false, made)) return false;
    }
    mark = std::move(made);
    return true;
}

bool ChangeWatch::watchPlace(const std::string& path, unsigned mask, bool entries, Mark& mark) {
    if (!heardOfEverything(path)) return false;
    const int watch = ::inotify_add_watch(fd_, path.c_str(), mask | IN_MASK_ADD | IN_DONT_FOLLOW);
    if (watch < 0) return false;
    const Heard& heard = heard_[watch];
    mark.places.push_back({watch, entries, entries ? heard.any : heard.itself});
    return true;
}

void ChangeWatch::beginRun() {
    if (run.depth > 0 && run.watch != this) return;  // another watcher's run: this one reads every time
    if (run.depth++ == 0) run = {this, 1, false};
}

void ChangeWatch::endRun() {
    if (run.watch == this && run.depth > 0 && --run.depth == 0) run = {};
}

bool ChangeWatch::unchanged(const Mark& mark) {
    if (mark.places.empty()) return false;
    std::lock_guard lock(mutex_);
    if (run.watch != this || !run.drained) {
        drain();
        if (run.watch == this) run.drained = true;
    }
    if (mark.lost != lost_) return false;
    if (mark.sure == notices_) return true;
    for (const auto& place : mark.places) {
        auto it = heard_.find(place.watch);
        if (it == heard_.end()) return false;  // the kernel dropped the watch: the place is gone
        if ((place.entries ? it->second.any : it->second.itself) != place.heard) return false;
    }
    mark.sure = notices_;
    return true;
}

void ChangeWatch::endWatches() {
    std::lock_guard lock(mutex_);
    for (const auto& [watch, heard] : heard_) ::inotify_rm_watch(fd_, watch);
    heard_.clear();
    ++notices_;  // no mark is sure any more
}

// Counts the notices that arrived. A watch the kernel dropped (its place removed or
// unmounted) is forgotten; the kernel does not give its number again soon.
void ChangeWatch::drain() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return;  // EAGAIN: nothing more
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            ++notices_;
            if (event.mask & IN_Q_OVERFLOW) {
                ++lost_;
                continue;
            }
            auto it = heard_.find(event.wd);
            if (it == heard_.end()) continue;
            ++it->second.any;
            if (event.len == 0) ++it->second.itself;
            if (event.mask & IN_IGNORED) heard_.erase(it);
        }
    }
}

}  // namespace corvel::linuxfs
