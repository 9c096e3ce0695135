// corvel-hmi --check: what a project folder lacks before it goes to the plant,
// found with the loaders the station itself uses, without serving anything and
// without writing into the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvel::host {

// The service's projects and the user corvel-hmi@.service runs them as.
inline constexpr const char* serviceProjects = "/var/lib/corvel";
inline constexpr const char* serviceUser = "corvel";

struct CheckProblem {
    std::string file;      // relative to the project folder, "/" separated
    std::string problem;   // what is wrong and what to do about it
    bool warning = false;  // the station serves, but maybe not as meant
};

// The folder and the user the check answers for.
struct CheckTarget {
    std::string given;             // as the administrator named it: a folder or a service project's name
    std::filesystem::path folder;  // the folder that names
    std::string user;              // the user the station runs as
};

// PROJECT is a folder, or the name of a folder in /var/lib/corvel (as corvel-users
// takes it). The user is the one given, else corvel for a service project, else
// the owner of the folder. Throws std::invalid_argument for a user there is not.
CheckTarget checkTarget(const std::string& project, const std::optional<std::string>& user);

std::vector<CheckProblem> checkProject(const CheckTarget& target);

// One line per problem: "file: problem", "file: warning: problem".
std::string problemLines(const std::vector<CheckProblem>& problems);
// {"ok": no errors, "project": "...", "user": "...", "problems": [{"file", "problem", "severity"}]}
std::string problemJson(const std::vector<CheckProblem>& problems, const CheckTarget& target);

}  // namespace corvel::host
