// The path service over a project folder on Linux.
#pragma once

#include <filesystem>
#include <string>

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
    std::filesystem::path projectDir_;
    std::filesystem::path driveDir_;
    bool permitted_;
};

}  // namespace corvel
