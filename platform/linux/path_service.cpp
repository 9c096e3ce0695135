#include "platform/linux/path_service.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/error.h"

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

// The entry of folder named component: the exact spelling if it exists, else the
// first (by byte order) whose name matches without regard to case, else the
// spelling as given.
fs::path matchEntry(const fs::path& folder, const std::string& component) {
    std::error_code ec;
    fs::path exact = folder / component;
    if (fs::exists(fs::symlink_status(exact, ec))) return exact;
    const std::string wanted = upperCase(component);
    std::string best;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (upperCase(entry) == wanted && (best.empty() || entry < best)) best = entry;
    }
    return best.empty() ? exact : folder / best;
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

ProjectPathService::ProjectPathService(fs::path projectDir, fs::path driveDir, bool permitted)
    : projectDir_(std::move(projectDir)), driveDir_(std::move(driveDir)), permitted_(permitted) {
    if (driveDir_.empty()) driveDir_ = projectDir_ / "drives";
}

std::string ProjectPathService::ResolvePath(const std::string& fileName) {
    if (fileName.empty()) return "";
    if (fileName.find('\0') != std::string::npos) throw refused(fileName, "holds a NUL character");
    std::string name = fileName;
    std::replace(name.begin(), name.end(), '\\', '/');

    fs::path top;
    std::string rest = name;
    if (hasDriveLetter(name)) {
        fs::path drives = anchor(driveDir_);
        top = follow(matchEntry(drives, name.substr(0, 1)), drives, fileName);
        rest = name.substr(2);
    } else if (name.front() == '/') {
        throw refused(fileName, "is an absolute path; only names inside the project folder are allowed");
    } else {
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
        current = follow(matchEntry(current, component), top, fileName);
    }
    return current.string();
}

}  // namespace corvel
