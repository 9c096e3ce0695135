// Recognising a picture by its leading bytes: any file the project holds.
#include <string>
#include <string_view>

#include "platform/linux/picture_format.h"
#include "support.h"

using corvel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const std::string format = corvel::linuxfs::pictureFormatOf(head);
    require(format.empty() || format == "gif" || format == "png" || format == "bmp" ||
                format == "svg" || format == "wmf",
            "a known format or none");
    return 0;
}
