#include "host/project/useraccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace corvel::host {

namespace fs = std::filesystem;

namespace {

std::string userName(uid_t uid) {
    if (const passwd* pw = getpwuid(uid)) return pw->pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid) {
    if (const group* gr = getgrgid(gid)) return gr->gr_name;
    return std::to_string(gid);
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The permission bits that apply to the user: owner's, group's or others'.
mode_t bitsFor(const UserIds& user, const struct stat& st) {
    if (user.uid == st.st_uid) return (st.st_mode >> 6) & 7;
    if (std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end())
        return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

bool allows(const UserIds& user, const struct stat& st, mode_t need) {
    if (user.uid == 0) return true;  // root reads and writes anything (not to be the station's user)
    return (bitsFor(user, st) & need) == need;
}

std::string describe(const struct stat& st) {
    return "owner " + userName(st.st_uid) + ":" + groupName(st.st_gid) + ", mode " + modeText(st.st_mode);
}

}  // namespace

std::optional<UserIds> userNamed(const std::string& name) {
    const passwd* pw = getpwnam(name.c_str());
    if (!pw) return std::nullopt;
    UserIds u{pw->pw_name, pw->pw_uid, pw->pw_gid, {}};
    int count = 64;
    for (;;) {
        u.groups.resize(static_cast<size_t>(count));
        int n = count;
        if (getgrouplist(u.name.c_str(), u.gid, u.groups.data(), &n) >= 0) {
            u.groups.resize(static_cast<size_t>(n));
            break;
        }
        count = std::max(n, count * 2);
    }
    return u;
}

std::string ownerName(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    return userName(st.st_uid);
}

std::optional<Refusal> accessRefusal(const UserIds& user, const fs::path& path, Use use) {
    const fs::path full = fs::absolute(path).lexically_normal();
    // Every folder on the way must let the user in.
    fs::path above;
    for (auto part = full.begin(); part != full.end(); ++part) {
        if (std::next(part) == full.end()) break;
        above /= *part;
        struct stat st {};
        if (stat(above.c_str(), &st) != 0) return std::nullopt;
        if (!allows(user, st, S_IXOTH))
            return Refusal{"cannot enter the folder " + above.string() + " (" + describe(st) + ")", above};
    }
    struct stat st {};
    if (stat(full.c_str(), &st) != 0) return std::nullopt;
    const bool folder = S_ISDIR(st.st_mode);
    mode_t need = 0;
    if (use != Use::Write) need |= S_IROTH;
    if (use != Use::Read) need |= S_IWOTH;
    if (folder) need |= S_IXOTH;
    if (allows(user, st, need)) return std::nullopt;
    const char* what = use == Use::Read ? (folder ? "cannot list it" : "cannot read it")
                       : use == Use::Write ? (folder ? "cannot create files in it" : "cannot write it")
                                           : (folder ? "cannot create files in it" : "cannot read and write it");
    return Refusal{std::string(what) + " (" + describe(st) + ")", full};
}

std::string accessMend(const UserIds& user, const fs::path& path) {
    struct stat st {};
    const std::string full = fs::absolute(path).lexically_normal().string();
    if (stat(full.c_str(), &st) == 0 && st.st_uid == user.uid)
        return std::string("chmod u+rw") + (S_ISDIR(st.st_mode) ? "x " : " ") + full;
    return "chown " + user.name + ": " + full;
}

}  // namespace corvel::host
