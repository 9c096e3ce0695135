// Replacing a file so that a crash or power loss leaves either the old or the
// new content on disk, never a mixture: write a temporary file in the same
// folder, flush it to the disk, rename it over the old one, flush the folder.
#pragma once

#include <functional>
#include <string>

namespace corvel::dataserver {

// The error number of every failure of the table and its file (path/file access error).
constexpr int fileAccessError = 75;

// The steps of a replacement, in order; tests stop or fail a step through the hook.
enum class AtomicStage { Open, Write, Sync, Rename, SyncFolder };

// Called before each stage; it may throw to simulate a failure or a crash there.
using AtomicHook = std::function<void(AtomicStage)>;

// The temporary file a replacement of path writes first.
std::string temporaryFileOf(const std::string& path);

// Replaces the content of path. Throws PlatformError naming the file and the
// operating system's reason (no space, read-only, ...) when any step fails;
// the old file is then unchanged and the temporary file removed.
void replaceFileAtomically(const std::string& path, const std::string& content,
                           const AtomicHook& hook = nullptr);

}  // namespace corvel::dataserver
