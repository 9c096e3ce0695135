// corvel-test-servers [postgres] [mosquitto]: the test servers of tests/support
// for shell and Python tests. Prints a line per server ("postgres URI PID",
// "mosquitto URL PID"), then "ready"; stops them and exits when its standard input
// ends (the test closed it, or died), on SIGTERM, SIGINT or SIGHUP, and when the
// process that started it ends.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "tests/support/servers.h"

using namespace corvel::testing;

int main(int argc, char** argv) {
    bool postgres = false, mosquitto = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "postgres")
            postgres = true;
        else if (a == "mosquitto")
            mosquitto = true;
        else {
            std::cerr << "usage: corvel-test-servers [postgres] [mosquitto]\n";
            return 2;
        }
    }
    // The signals are read below, so that the servers are stopped in any case.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalled = signalfd(-1, &signals, SFD_CLOEXEC);
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 1;
    try {
        std::unique_ptr<PostgresServer> pg;
        std::unique_ptr<MosquittoBroker> broker;
        if (postgres) {
            pg = std::make_unique<PostgresServer>();
            std::cout << "postgres " << pg->uri("postgres") << " " << pg->pid() << "\n";
        }
        if (mosquitto) {
            broker = std::make_unique<MosquittoBroker>();
            std::cout << "mosquitto " << broker->url() << " " << broker->pid() << "\n";
        }
        std::cout << "ready" << std::endl;
        pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {signalled, POLLIN, 0}};
        char buffer[256];
        for (;;) {
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) break;
            if (fds[0].revents && read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    } catch (const std::exception& e) {
        std::cerr << "corvel-test-servers: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
