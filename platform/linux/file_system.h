// Files, pictures and profiles on Linux.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/linux/change_watch.h"
#include "platform/linux/file_stamp.h"
#include "platform/services.h"

namespace corvel {

// Full names are POSIX paths as the path service returns them. Any other name
// ("C:\VelmoDCS\VDcs.ini", "Corvel\Corvel.ini"), as the component passes when it
// does not resolve a name itself, goes through mapName first; without mapName
// it is used as given.
class LinuxFileSystem : public FileSystem {
public:
    using NameMapper = std::function<std::string(const std::string&)>;
    explicit LinuxFileSystem(NameMapper mapName = {}) : mapName_(std::move(mapName)) {}

    // A regular file (links followed) whose name does not start with ".".
    bool isPlainFile(const std::string& fullPath) override;
    // GIF, BMP, PNG, SVG and WMF, recognised by their leading bytes. A picture once
    // recognised is kept for its path while the file stays as it was (the same file,
    // size and times), so showing it again opens nothing; while the kernel's watch
    // has heard of no change there, it is not even asked for the file's stamp.
    PicturePtr loadPicture(const std::string& fullPath) override;
    // Lines ended by CR LF or LF; the rest of a line beyond 64 KiB is skipped.
    std::unique_ptr<LineReader> openText(const std::string& fullPath) override;
    // Never fails: a file that cannot be read counts as missing.
    std::string privateProfileString(const std::string& section, const std::string& key,
                                     const std::string& defaultText, const std::string& fileName,
                                     int size) override;
    // The kernel's notices are read once for all looks between the two (of the path
    // service as well, which shares the watcher).
    void beginLooks() override { linuxfs::ChangeWatch::shared().beginRun(); }
    void endLooks() override { linuxfs::ChangeWatch::shared().endRun(); }

private:
    std::string mapped(const std::string& name) const;
    NameMapper mapName_;

    struct KeptPicture {
        linuxfs::FileStamp stamp;
        PicturePtr picture;
        linuxfs::ChangeWatch::Mark watched;  // empty where the file cannot be watched
    };
    static PicturePtr recognise(const std::string& path);
    std::mutex keptMutex_;
    std::map<std::string, KeptPicture> keptPictures_;
};

}  // namespace corvel
