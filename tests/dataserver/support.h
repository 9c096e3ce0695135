// A scratch folder per test and the posting queue a host's UI thread would run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "dataserver/embedded.h"
#include "dataserver/post_queue.h"
#include "dataserver/table.h"
#include "platform/linux/scratch_folder.h"

namespace corvel::testing {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Jobs posted by the table run only when the test drains the queue, as the UI
// thread runs them after the current handler.
using dataserver::PostQueue;

}  // namespace corvel::testing
