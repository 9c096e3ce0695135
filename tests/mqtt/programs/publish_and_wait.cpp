// A station's publisher in a process of its own, for the tests that kill it:
// publish_and_wait URL PLANT STATION publishes machine M01's state, prints
// "published" once the broker has it, and waits to be killed.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "mqtt/publisher.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: publish_and_wait URL PLANT STATION\n";
        return 2;
    }
    corvel::mqtt::MqttSettings settings;
    settings.url = argv[1];
    settings.plant = argv[2];
    corvel::mqtt::Publisher publisher(settings, argv[3]);
    publisher.publishState("M01", {{"shift", 2}, {"plan", "ok"}});
    for (;;) {
        const auto s = publisher.state();
        if (s.sent >= 2 && s.acknowledged == s.sent) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::cout << "published" << std::endl;
    for (;;) ::pause();
}
