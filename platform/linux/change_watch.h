// Whether a file or folder may have changed since it was looked at, told by the
// kernel's notices (inotify) instead of asking the file system again. A kept
// picture or resolved name then holds without a single stat: the check reads
// the notices that arrived, which the kernel queues within the call that made
// the change, so a change made before the check is always heard of. Not heard of:
// a file system mounted later over a watched folder, writes through a mapping of
// the file into memory (both unknown to pictures and project folders).
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/file_stamp.h"

namespace corvel::linuxfs {

class ChangeWatch {
public:
    // What was heard of at the watched places when the mark was made.
    struct Mark {
        struct Place {
            int watch = -1;
            bool entries = false;  // a folder's entries count, not only the place itself
            unsigned long long heard = 0;
        };
        std::vector<Place> places;
        unsigned long long lost = 0;  // the watcher's count of notices the kernel dropped
        // The watcher's count of all notices when the places were last found unchanged:
        // while no notice at all came since, none came for them.
        mutable unsigned long long sure = 0;
    };

    // One watcher for the whole process: the kernel gives a user few of them.
    static ChangeWatch& shared();

    ChangeWatch();
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // Adds to mark the watches that hear of a change of path (a file's content, size,
    // times or identity; a folder's entries or times) and of every folder above it
    // being moved, removed or changing its access. False, the mark left as it was,
    // where that cannot be told: no watcher, a path that is not its own canonical
    // form (a link passed), a file system whose changes may not all be heard of (a
    // network or overlay file system), a place the user may not watch. Must be made
    // before the look it stands for, so that a change during the look is heard of.
    bool add(const std::string& path, Kind kind, Mark& mark);

    // True while nothing was heard of at the mark's places since it was made; false
    // for an empty mark and once the kernel dropped notices.
    bool unchanged(const Mark& mark);

    // A run of checks on this thread that may all take the places as of its first: the
    // notices are read once for all of them (one event showing many pictures), and
    // a change during the run is heard of by the checks after it. Runs nest.
    void beginRun();
    void endRun();

    // Ends every watch, for a process about to stop: the kernel then clears them up
    // while the process does its other work, instead of in the close at its very end,
    // which waits for that (some milliseconds, at times over ten). Every mark counts as
    // changed from then on.
    void endWatches();

private:
    struct Heard {
        unsigned long long itself = 0;  // notices of the place itself
        unsigned long long any = 0;     // those and the notices of its entries
    };
    bool watchPlace(const std::string& path, unsigned mask, bool entries, Mark& mark);
    void drain();

    std::mutex mutex_;
    int fd_ = -1;
    unsigned long long lost_ = 0;
    unsigned long long notices_ = 0;  // every notice counted, of any watch
    std::unordered_map<int, Heard> heard_;  // per watch the kernel still keeps
};

}  // namespace corvel::linuxfs
