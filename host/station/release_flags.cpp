#include "host/station/release_flags.h"

#include "host/station/panel.h"
#include "host/station/request.h"
#include "machine/items.h"
#include "shell/corvel.h"

namespace corvel::host {

void requireReleased(Panel& p) {
    if (!p.component().controllerInputEnabled)
        refuse(409, code::notReleased, "the controller does not release input: its release flag is off");
}

const ReleaseFlags::Flag& ReleaseFlags::flag(const std::string& topic) {
    auto it = topics_.find(topic);
    if (it != topics_.end()) return it->second.flag;
    Followed& f = topics_[topic];
    try {
        f.server = servers_.create();
        f.server->setOnNewData([this, topic] { arrived(topic); });
        f.server->SubscribeItem(releaseFlagItem(topic), 0, design::DataServerTimeout);
    } catch (...) {
        // A topic no controller holds: every read of its flag fails as a read would.
        f.flag = {Flag::State::Failed, Variant(), std::current_exception()};
        f.server.reset();
    }
    return f.flag;
}

void ReleaseFlags::arrived(const std::string& topic) {
    auto it = topics_.find(topic);
    if (it == topics_.end() || !it->second.server) return;
    Followed& f = it->second;
    Flag now;
    try {
        f.server->GetRangeValues(0, now.value, -1, 1, 0);
        now.state = Flag::State::Known;
    } catch (...) {
        now = {Flag::State::Failed, Variant(), std::current_exception()};
    }
    f.flag = std::move(now);
    changed_(topic);
}

}  // namespace corvel::host
