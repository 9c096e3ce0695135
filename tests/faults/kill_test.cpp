// The station killed while it writes: a child process writes plan A and plan B
// in turn, as fast as it can, and is killed at some moment of its work. The
// controller file is then a table whose every block is one whole plan's block,
// and the next start shows and writes the plan as usual.
#include <sys/wait.h>

#include <random>

#include "faults/fault_station.h"

namespace corvel::testing {
namespace {

class Killed : public FaultStation {
protected:
    // Runs in the child until it is killed: never returns to the test.
    [[noreturn]] void writeForEver(int ready) {
        try {
            bool b = true;
            for (long n = 0;; ++n, b = !b) {
                enterPlan(b ? planB : planA);
                corvel->WerteSchreiben();
                queue.clear();
                if (n == 0 && ::write(ready, "x", 1) != 1) ::_exit(3);
            }
        } catch (...) {
            ::_exit(2);
        }
    }
};

TEST_F(Killed, TheFileIsAlwaysOneWholeBlockOfEitherPlan) {
    std::mt19937 random(20240110);
    std::uniform_int_distribution<int> microseconds(0, 20000);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Corvel& c = start();
        ASSERT_TRUE(c.planValid());
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            writeForEver(pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        char ready = 0;
        ASSERT_EQ(::read(pipeEnds[0], &ready, 1), 1) << "the child wrote once";
        ::close(pipeEnds[0]);
        ::usleep(static_cast<useconds_t>(microseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        stop();

        const std::string blocks = {blockPlan(timesItem), blockPlan(switchesItem),
                                    blockPlan(targetsItem)};
        EXPECT_EQ(blocks.find('?'), std::string::npos) << blocks;
        const int code = fileValues("M01_pp!b1").at(0).toInt32();
        EXPECT_TRUE(code == 16 || code == 32 || code == 8) << code;
    }

    Corvel& c = start();
    ASSERT_TRUE(c.planValid());
    enterPlan(planA);
    key(10);
    EXPECT_FALSE(c.changesPending);
    EXPECT_EQ(std::string({blockPlan(timesItem), blockPlan(switchesItem), blockPlan(targetsItem)}),
              "AAA");
}

}  // namespace
}  // namespace corvel::testing
