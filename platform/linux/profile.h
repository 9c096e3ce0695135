// The private-profile lookup over the lines of an INI file.
#pragma once

#include <optional>
#include <string>

#include "platform/services.h"

namespace corvel::linuxfs {

// The value of key in the first section named section, by the usual rules of
// Windows INI files: names compared without regard to case, blanks and tabs
// around names and values dropped, one pair of surrounding quotes removed,
// lines starting with ";" are comments, the first match wins. Nothing when the
// section or the key is missing.
std::optional<std::string> findProfileValue(FileSystem::LineReader& lines,
                                            const std::string& section, const std::string& key);

}  // namespace corvel::linuxfs
