// The private-profile lookup of the Linux layer over a file of any content,
// read from the disk as the component's own lookup reads "VDcs.ini".
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/file_system.h"
#include "platform/variant.h"
#include "support.h"

using namespace corvel;
using corvel::fuzz::require;

namespace {

std::string scratchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvel-fuzz-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    require(fd >= 0, "a scratch file can be made");
    ::close(fd);
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = scratchFile();
    static LinuxFileSystem files;
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(40);
    const std::string key = in.ConsumeRandomLengthString(40);
    const int bufferSize = in.ConsumeIntegralInRange(0, 300);
    const std::string content = in.ConsumeRemainingBytesAsString();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    const std::string fallback(static_cast<size_t>(bufferSize), ' ');
    const std::string value = files.privateProfileString(section, key, fallback, path, bufferSize);
    require(static_cast<int>(value.size()) <= (bufferSize > 0 ? bufferSize - 1 : 0),
            "the value fits the buffer");
    // Names compare without regard to case: a value needs both names in the file.
    const std::string upper = upperCase(content);
    if (upper.find(upperCase(section)) == std::string::npos ||
        upper.find(upperCase(key)) == std::string::npos)
        require(value.empty(), "a key the file does not name gives the blank default");
    return 0;
}
