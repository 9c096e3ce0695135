// The test servers themselves: a test that dies, even by SIGKILL, leaves no
// server running, and its folders go with the next server made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/pgstore/store_fixture.h"

namespace corvel::pgstore::testing {
namespace {

// Gone, or a zombie that nobody has reaped yet.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool leftFolders(pid_t owner) {
    const std::string prefix = "corvel-server-" + std::to_string(owner) + "-";
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(TestServers, AKilledTestLeavesNoServerBehind) {
    int out[2], in[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(in), 0);
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[1]);
        ::close(out[0]);
        ::execl(CORVEL_TEST_SERVERS, CORVEL_TEST_SERVERS, "postgres", "mosquitto", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    std::vector<pid_t> servers;
    char line[512];
    while (std::fgets(line, sizeof line, lines)) {
        std::istringstream words(line);
        std::string what, address;
        pid_t pid = 0;
        words >> what >> address >> pid;
        if (what == "ready") break;
        ASSERT_GT(pid, 0) << line;
        servers.push_back(pid);
    }
    ASSERT_EQ(servers.size(), 2u);
    for (pid_t pid : servers) EXPECT_FALSE(ended(pid));
    EXPECT_TRUE(leftFolders(helper));

    ::kill(helper, SIGKILL);
    int status = 0;
    ::waitpid(helper, &status, 0);
    for (pid_t pid : servers) EXPECT_TRUE(eventually([&] { return ended(pid); })) << "server " << pid;
    ::fclose(lines);
    ::close(in[1]);

    // The killed servers' own children may still be writing in their folders for a
    // moment after the servers ended: each next server made tries again.
    EXPECT_TRUE(eventually([&] {
        corvel::testing::MosquittoBroker next;
        return !leftFolders(helper);
    }));
}

}  // namespace
}  // namespace corvel::pgstore::testing
