#include "platform/linux/environment.h"

#include <cmath>
#include <memory>

#include "platform/design_facts.h"
#include "platform/error.h"
#include "platform/linux/error_log.h"
#include "platform/linux/file_system.h"
#include "platform/linux/path_service.h"
#include "platform/linux/system_clock.h"

namespace corvel {

namespace fs = std::filesystem;

std::string builtOwnFileName() { return componentFileName; }

namespace {

LinuxSettings completed(LinuxSettings s) {
    if (!(s.twipsPerPixel > 0) || !std::isfinite(s.twipsPerPixel))
        throw PlatformError(err::InvalidCall, "twipsPerPixel must be a positive number",
                            "LinuxSettings");
    if (s.ownFileName.empty() || s.ownFileName.find_first_of("/\\") != std::string::npos)
        throw PlatformError(err::InvalidCall,
                            "ownFileName must be a plain name without folders, not '" +
                                s.ownFileName + "'",
                            "LinuxSettings");
    s.projectDir = fs::absolute(s.projectDir.empty() ? fs::current_path() : s.projectDir);
    s.driveDir = s.driveDir.empty() ? s.projectDir / "drives" : fs::absolute(s.driveDir);
    s.errorLogFile = s.errorLogFile.empty() ? s.projectDir / (s.ownFileName + ".log")
                                            : fs::absolute(s.errorLogFile);
    return s;
}

// What the Environment points at without owning it.
struct SharedServices {
    explicit SharedServices(const LinuxSettings& s)
        : names(s.projectDir, s.driveDir, s.permission),
          files([this](const std::string& name) { return names.ResolvePath(name); }) {}
    ProjectPathService names;
    LinuxFileSystem files;
    SystemClock clock;
};

}  // namespace

Environment makeLinuxEnvironment(const LinuxSettings& settings) {
    auto s = std::make_shared<const LinuxSettings>(completed(settings));
    auto shared = std::make_shared<SharedServices>(*s);

    Environment env;
    env.files = &shared->files;
    env.clock = &shared->clock;
    // The factories hold the shared services, so they live as long as the Environment.
    env.createPathService = [s, shared]() -> std::unique_ptr<PathService> {
        return std::make_unique<ProjectPathService>(s->projectDir, s->driveDir, s->permission);
    };
    env.createErrorLog = [s, shared]() -> std::unique_ptr<ErrorLog> {
        return std::make_unique<FileErrorLog>(s->errorLogFile);
    };
    env.twipsPerPixelX = env.twipsPerPixelY = s->twipsPerPixel;
    env.ownFileName = s->ownFileName;
    return env;
}

}  // namespace corvel
