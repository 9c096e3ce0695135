// corvel-hmi --check: what a project folder lacks before it goes to the plant,
// found with the loaders the station itself uses, without serving anything and
// without writing into the folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvel::host {

struct CheckProblem {
    std::string file;     // relative to the project folder, "/" separated
    std::string problem;  // what is wrong and what to do about it
};

std::vector<CheckProblem> checkProject(const std::filesystem::path& folder);

// One line per problem: "file: problem".
std::string problemLines(const std::vector<CheckProblem>& problems);
// {"ok": bool, "project": "...", "problems": [{"file", "problem"}]}
std::string problemJson(const std::vector<CheckProblem>& problems, const std::filesystem::path& folder);

}  // namespace corvel::host
