// The path service over a project folder on Linux.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/change_watch.h"
#include "platform/linux/file_stamp.h"
#include "platform/services.h"

namespace corvel {

// Resolves the project's short names ("Standard\F_Exit_1280.gif") to full paths:
// backslashes and slashes both separate components, each existing component is
// matched without regard to letter case, a component that does not exist keeps
// its spelling. Absolute Windows names ("C:\VelmoDCS\VDcs.ini") map to
// <driveDir>/<letter>/... . Every name must stay inside its folder: ".." beyond
// the top, absolute POSIX names, and links that lead out throw PlatformError.
class ProjectPathService : public PathService {
public:
    // An empty driveDir means the folder "drives" inside the project folder.
    explicit ProjectPathService(std::filesystem::path projectDir,
                                std::filesystem::path driveDir = {}, bool permitted = true);

    std::string ResolvePath(const std::string& fileName) override;
    bool permission() override { return permitted_; }

private:
    std::filesystem::path matchEntry(const std::filesystem::path& folder,
                                     const std::string& component);
    std::filesystem::path projectDir_;
    std::filesystem::path driveDir_;
    bool permitted_;
    // Scans of folders for a name without regard to case, kept per folder and name.
    struct KeptScan {
        linuxfs::FileStamp stamp;
        std::string entry;  // "" when nothing matched
    };
    std::map<std::string, KeptScan> keptScans_;
    // Resolved names, with the folders (and their stamps) the resolution looked into.
    // The folders the kernel watches are not asked again while it hears of no change.
    struct KeptName {
        std::vector<std::pair<std::filesystem::path, linuxfs::FileStamp>> folders;
        std::string path;
        linuxfs::ChangeWatch::Mark watched;
        std::vector<size_t> asked;  // the folders that could not be watched
    };
    static void watchFolders(KeptName& kept);
    static bool foldersStay(const KeptName& kept, bool onlyAsked);
    std::map<std::string, KeptName> keptNames_;
    std::string resolve(const std::string& fileName,
                        std::vector<std::pair<std::filesystem::path, linuxfs::FileStamp>>& folders,
                        bool& unsure);
};

}  // namespace corvel
