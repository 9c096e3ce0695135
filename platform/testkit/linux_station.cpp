// The station of fakes on a project folder: the one place tests, benchmarks
// and fuzz targets put the Linux services and the stand-ins together.
#include "platform/linux/environment.h"
#include "platform/testkit/testkit.h"

namespace corvel::testkit {

Environment Station::onProject(const std::filesystem::path& projectDir) {
    LinuxSettings settings;
    settings.projectDir = projectDir;
    Environment env = makeLinuxEnvironment(settings);
    Environment kit = this->env();
    env.messageBox = kit.messageBox;
    env.language = kit.language;
    env.clock = kit.clock;
    env.createProcessVariables = kit.createProcessVariables;
    env.dataServers = kit.dataServers;
    return env;
}

}  // namespace corvel::testkit
