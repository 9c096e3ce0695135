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
    auto& watch = linuxfs::ChangeWatch::shared();
    bool watchable = true;  // until a watch of the path has failed
    {
        std::lock_guard lock(keptMutex_);
        if (auto it = keptPictures_.find(path); it != keptPictures_.end()) {
            if (watch.unchanged(it->second.watched)) return it->second.picture;
            watchable = !it->second.watched.places.empty();
        }
    }
    // Watched before the file is looked at, so that a change while it is read is heard of.
    linuxfs::ChangeWatch::Mark watched;
    if (watchable) watch.add(path, linuxfs::Kind::File, watched);
    // Anything but a plain file is left to the read, which says what it is.
    linuxfs::FileStamp stamp;
    const bool stamped = linuxfs::stampOf(path, linuxfs::Kind::File, stamp);
    if (stamped) {
        std::lock_guard lock(keptMutex_);
        if (auto it = keptPictures_.find(path); it != keptPictures_.end() && it->second.stamp == stamp) {
            it->second.watched = std::move(watched);
            return it->second.picture;
        }
    }
    PicturePtr picture = recognise(path);
    std::lock_guard lock(keptMutex_);
    if (stamped && linuxfs::settled(stamp))
        keptPictures_[path] = {stamp, picture, std::move(watched)};
    else
        keptPictures_.erase(path);
    return picture;
}

PicturePtr LinuxFileSystem::recognise(const std::string& path) {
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
