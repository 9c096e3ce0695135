#include "platform/linux/path_service.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/error.h"
#include "platform/linux/file_stamp.h"

namespace corvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* errorSource = "PathService";

PlatformError refused(const std::string& name, const std::string& why) {
    return PlatformError(err::PathNotFound, "The file name '" + name + "' " + why, errorSource);
}

// A folder made absolute, its links resolved as far as it exists, no trailing separator.
fs::path anchor(const fs::path& folder) {
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) absolute = folder;
    fs::path p = fs::weakly_canonical(absolute, ec);
    if (ec) p = absolute.lexically_normal();
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
    return p;
}

bool isInside(const fs::path& p, const fs::path& top) {
    auto [t, q] = std::mismatch(top.begin(), top.end(), p.begin(), p.end());
    return t == top.end();
}

bool hasDriveLetter(const std::string& name) {
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// The first entry of the folder (by byte order) whose name is wanted without regard to case.
std::string scanFor(const fs::path& folder, const std::string& wanted) {
    std::error_code ec;
    std::string best;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (upperCase(entry) == wanted && (best.empty() || entry < best)) best = entry;
    }
    return best;
}

// A folder's stamp changes with its entries; one too fresh to tell is no stamp.
bool folderStamp(const fs::path& folder, linuxfs::FileStamp& stamp) {
    return linuxfs::stampOf(folder.native(), linuxfs::Kind::Folder, stamp) && linuxfs::settled(stamp);
}

// Where step leads: a link is followed to its target, which must lie inside top.
fs::path follow(const fs::path& step, const fs::path& top, const std::string& name) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(step, ec))) return step;
    fs::path target = fs::canonical(step, ec);
    if (ec) throw refused(name, "passes the link " + step.string() + ", which leads nowhere");
    if (!isInside(target, top))
        throw refused(name, "leads out of " + top.string() + " through the link " + step.string());
    return target;
}

}  // namespace

// The entry of folder named component: the exact spelling if it exists, else the
// first (by byte order) whose name matches without regard to case, else the
// spelling as given. What a scan found is kept while the folder's entries stay.
fs::path ProjectPathService::matchEntry(const fs::path& folder, const std::string& component) {
    std::error_code ec;
    fs::path exact = folder / component;
    if (fs::exists(fs::symlink_status(exact, ec))) return exact;
    const std::string wanted = upperCase(component);
    linuxfs::FileStamp stamp;
    const bool stamped = folderStamp(folder, stamp);
    std::string key = folder.native();
    key += '\0';
    key += wanted;
    std::string best;
    auto it = stamped ? keptScans_.find(key) : keptScans_.end();
    if (it != keptScans_.end() && it->second.stamp == stamp) {
        best = it->second.entry;
    } else {
        best = scanFor(folder, wanted);
        if (stamped)
            keptScans_[key] = {stamp, best};
        else
            keptScans_.erase(key);
    }
    return best.empty() ? exact : folder / best;
}

ProjectPathService::ProjectPathService(fs::path projectDir, fs::path driveDir, bool permitted)
    : projectDir_(std::move(projectDir)), driveDir_(std::move(driveDir)), permitted_(permitted) {
    if (driveDir_.empty()) driveDir_ = projectDir_ / "drives";
}

// A name resolves alike while every folder it was matched in keeps its entries, the
// project (or drive) folder given included, which stands for the links above it.
// A name that passes a link is resolved every time.
std::string ProjectPathService::ResolvePath(const std::string& fileName) {
    if (auto it = keptNames_.find(fileName); it != keptNames_.end()) {
        KeptName& kept = it->second;
        const bool heardNothing =
            kept.watched.places.empty() || linuxfs::ChangeWatch::shared().unchanged(kept.watched);
        if (heardNothing && foldersStay(kept, true)) return kept.path;
        // Something happened in a watched folder: watched again, every folder is asked.
        if (!heardNothing) {
            watchFolders(kept);
            if (foldersStay(kept, false)) return kept.path;
        }
        keptNames_.erase(it);
    }
    KeptName kept;
    bool unsure = false;  // a link passed, or a folder too fresh to stamp
    kept.path = resolve(fileName, kept.folders, unsure);
    if (unsure || fileName.empty()) return kept.path;
    // The watches begin after the folders were looked into: asking them once more
    // afterwards shows that nothing changed in between.
    watchFolders(kept);
    if (foldersStay(kept, false)) keptNames_[fileName] = kept;
    return kept.path;
}

void ProjectPathService::watchFolders(KeptName& kept) {
    kept.watched = {};
    kept.asked.clear();
    auto& watch = linuxfs::ChangeWatch::shared();
    for (size_t i = 0; i < kept.folders.size(); ++i)
        if (!watch.add(kept.folders[i].first.native(), linuxfs::Kind::Folder, kept.watched))
            kept.asked.push_back(i);
}

bool ProjectPathService::foldersStay(const KeptName& kept, bool onlyAsked) {
    const auto stays = [&](size_t i) {
        const auto& [folder, stamp] = kept.folders[i];
        linuxfs::FileStamp now;
        return linuxfs::stampOf(folder.native(), linuxfs::Kind::Folder, now) && now == stamp;
    };
    if (onlyAsked) return std::all_of(kept.asked.begin(), kept.asked.end(), stays);
    for (size_t i = 0; i < kept.folders.size(); ++i)
        if (!stays(i)) return false;
    return true;
}

std::string ProjectPathService::resolve(const std::string& fileName,
                                        std::vector<std::pair<fs::path, linuxfs::FileStamp>>& folders,
                                        bool& unsure) {
    if (fileName.empty()) return "";
    if (fileName.find('\0') != std::string::npos) throw refused(fileName, "holds a NUL character");
    std::string name = fileName;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Each folder is stamped before it is looked into; one that cannot be is never kept.
    const auto note = [&](const fs::path& folder) {
        linuxfs::FileStamp stamp;
        if (!folderStamp(folder, stamp)) unsure = true;
        folders.emplace_back(folder, stamp);
    };
    const auto through = [&](const fs::path& step, const fs::path& top) {
        fs::path next = follow(step, top, fileName);
        if (next != step) unsure = true;
        return next;
    };

    fs::path top;
    std::string rest = name;
    if (hasDriveLetter(name)) {
        note(driveDir_);
        fs::path drives = anchor(driveDir_);
        top = through(matchEntry(drives, name.substr(0, 1)), drives);
        rest = name.substr(2);
        note(top);
    } else if (name.front() == '/') {
        throw refused(fileName, "is an absolute path; only names inside the project folder are allowed");
    } else {
        note(projectDir_);
        top = anchor(projectDir_);
    }

    fs::path current = top;
    size_t begin = 0;
    while (begin <= rest.size()) {
        size_t end = std::min(rest.find('/', begin), rest.size());
        std::string component = rest.substr(begin, end - begin);
        begin = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (current == top) throw refused(fileName, "leads out of " + top.string());
            current = current.parent_path();
            continue;
        }
        if (current != top) note(current);
        current = through(matchEntry(current, component), top);
    }
    return current.string();
}

}  // namespace corvel
