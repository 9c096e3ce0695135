// What one user may do with the files of a project, read off the owners and
// modes of the files and of every folder above them, so that a check run by
// root answers for the user the station runs as.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvel::host {

struct UserIds {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // the primary group among them
};

// The user of that name, with its groups; nothing when there is none.
std::optional<UserIds> userNamed(const std::string& name);
// The name of the user owning the path (its number when it has none); empty when it cannot be read.
std::string ownerName(const std::filesystem::path& path);

enum class Use { Read, Write, ReadWrite };

struct Refusal {
    std::string why;           // "cannot read it (owner root:root, mode 600)"
    std::filesystem::path at;  // the path to give the user: this one, or a folder above it
};

// Why the user cannot use the path so (a folder: list and enter it, or create
// and remove files in it), or nothing when it can. A missing path gives nothing.
std::optional<Refusal> accessRefusal(const UserIds& user, const std::filesystem::path& path, Use use);

// The command that gives the user the path: chown when another owns it, else chmod.
std::string accessMend(const UserIds& user, const std::filesystem::path& path);

}  // namespace corvel::host
