// A program run by a test as an administrator would run it: its exit status and
// everything it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace corvel::testing {

struct Output {
    int status = -1;
    std::string text;  // standard output and standard error
};

inline Output run(const std::string& command) {
    Output o;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return o;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) o.text.append(buffer, n);
    const int status = ::pclose(p);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

}  // namespace corvel::testing
