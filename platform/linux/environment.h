// The process surroundings of the component on Linux, built from settings.
#pragma once

#include <filesystem>
#include <string>

#include "platform/services.h"

namespace corvel {

// The component's own file name as built ("Corvel" unless the build says otherwise).
std::string builtOwnFileName();

struct LinuxSettings {
    // The HMI project folder; short names resolve inside it. Empty: the current folder.
    std::filesystem::path projectDir;
    // Holds one folder per drive letter for absolute Windows names. Empty: <projectDir>/drives.
    std::filesystem::path driveDir;
    // The error log file. Empty: <projectDir>/<ownFileName>.log.
    std::filesystem::path errorLogFile;
    // The station permission: may the plan be operated here.
    bool permission = true;
    std::string ownFileName = builtOwnFileName();
    float twipsPerPixel = 15;
};

// An Environment with the path service, error log, files and clock of Linux;
// messageBox, language, dataServers, database and processVariables are left to
// the host. Relative folders are taken from the current folder now. The file
// system and clock live as long as the Environment (or a copy of it) does.
// Throws PlatformError for settings that cannot work.
Environment makeLinuxEnvironment(const LinuxSettings& settings);

}  // namespace corvel
