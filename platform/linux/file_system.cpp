#include "platform/linux/file_system.h"

#include <filesystem>
#include <system_error>

#include "platform/error.h"
#include "platform/linux/file_access.h"
#include "platform/linux/picture_format.h"
#include "platform/linux/profile.h"

namespace corvel {

namespace fs = std::filesystem;

namespace {

constexpr int InvalidPicture = 481;

std::string withoutTrailingBlanks(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string cutTo(std::string s, int size) {
    size_t limit = size > 0 ? static_cast<size_t>(size - 1) : 0;
    if (s.size() > limit) s.resize(limit);
    return s;
}

}  // namespace

std::string LinuxFileSystem::mapped(const std::string& name) const {
    if (name.empty() || name.front() == '/' || !mapName_) return name;
    return mapName_(name);
}

bool LinuxFileSystem::isPlainFile(const std::string& fullPath) {
    try {
        fs::path p = mapped(fullPath);
        if (p.empty() || p.filename().string().starts_with(".")) return false;
        std::error_code ec;
        return fs::is_regular_file(fs::status(p, ec));
    } catch (const PlatformError&) {
        return false;  // a name the path service refuses names no file
    }
}

PicturePtr LinuxFileSystem::loadPicture(const std::string& fullPath) {
    if (fullPath.empty()) return std::make_shared<Picture>();
    std::string path = mapped(fullPath);
    std::string head = linuxfs::ReadFile(path).head(linuxfs::pictureHeadSize);
    if (head.empty())
        throw PlatformError(InvalidPicture, "Picture '" + path + "' is an empty file", "Picture");
    std::string format = linuxfs::pictureFormatOf(head);
    if (format.empty())
        throw PlatformError(InvalidPicture,
                            "'" + path + "' is not a GIF, BMP, PNG, SVG or WMF picture", "Picture");
    return std::make_shared<Picture>(Picture{path, format});
}

std::unique_ptr<FileSystem::LineReader> LinuxFileSystem::openText(const std::string& fullPath) {
    return std::make_unique<linuxfs::FileLineReader>(mapped(fullPath));
}

std::string LinuxFileSystem::privateProfileString(const std::string& section,
                                                  const std::string& key,
                                                  const std::string& defaultText,
                                                  const std::string& fileName, int size) {
    std::optional<std::string> value;
    try {
        linuxfs::FileLineReader lines(mapped(fileName));
        value = linuxfs::findProfileValue(lines, section, key);
    } catch (const PlatformError&) {
        value.reset();  // missing, unreadable or refused: as if the key were missing
    }
    return cutTo(value ? *value : withoutTrailingBlanks(defaultText), size);
}

}  // namespace corvel
