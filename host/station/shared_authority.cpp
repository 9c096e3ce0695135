#include "host/station/shared_authority.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <spdlog/spdlog.h>

#include "dataserver/links.h"
#include "host/threads/busy.h"
#include "host/threads/uiloop.h"
#include "pgstore/connection.h"
#include "pgstore/leases.h"
#include "pgstore/schema.h"

namespace corvel::host {

namespace {

using SteadyClock = std::chrono::steady_clock;
using pgstore::ControllerKey;
using Key = std::tuple<std::string, std::string, int, int>;  // backend, address, port, unit

// A unit of a controller is one machine: stations that name it by other topics
// still share it, so the lease names no topic.
constexpr const char* wholeUnit = "";

Key keyOf(const ControllerKey& c) { return {c.backend, c.address, c.port, c.unit}; }

pgstore::Holder storeHolder(const SharedAuthority::Holder& h) { return {h.station, h.panel, h.operatorName}; }
SharedAuthority::Holder holderOf(const pgstore::Holder& h) { return {h.station, h.panel, h.operatorName}; }

// What the store's jobs need of this part; they may run after it ended (a give-back
// after a take that timed out), so they hold it of their own.
struct JobContext {
    explicit JobContext(std::string name) : station(std::move(name)) {}
    const std::string station;
    std::atomic<bool> schemaReady{false};

    // The store's worker: the schema before the first statement on it.
    void ready(pgstore::Session& s) {
        if (schemaReady.load()) return;
        pgstore::migrate(s, station);
        schemaReady = true;
    }
};

class StoreAuthority : public SharedAuthority {
public:
    StoreAuthority(pgstore::Connection& store, std::string station, dataserver::ControllerLinks* links, UiLoop& loop,
                   Busy& busy, std::function<void()> changed, LeaseTimes times)
        : store_(store),
          station_(std::move(station)),
          links_(links),
          loop_(loop),
          busy_(busy),
          changed_(std::move(changed)),
          times_(times),
          jobs_(std::make_shared<JobContext>(station_)) {
        // Before any take: the schema, and what a former run of this station left.
        store_.post(
            [jobs = jobs_](pgstore::Session& s) {
                jobs->ready(s);
                if (int64_t n = pgstore::releaseStation(s, jobs->station))
                    spdlog::info("{} lease(s) of a former run of station {} given back", n, jobs->station);
            },
            SteadyClock::now() + times_.lease);
        keeper_ = std::thread([this] { keep(); });
    }

    ~StoreAuthority() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        keeper_.join();
        *alive_ = false;
    }

    const std::string& station() const override { return station_; }

    bool shared(const std::string& topic) const override { return controllerOf(topic).has_value(); }

    Take take(const std::string& topic, const Holder& holder) override {
        auto key = controllerOf(topic);
        if (!key) return {Take::Outcome::Taken, {}, {}};
        auto waiting = busy_.enter("asking the shared store for the lease of", topic);
        const auto sent = SteadyClock::now();
        const auto deadline = sent + times_.wait;
        pgstore::TakeResult result;
        try {
            result = store_
                         .post(
                             [jobs = jobs_, key = *key, h = storeHolder(holder), lease = times_.lease](
                                 pgstore::Session& s) {
                                 jobs->ready(s);
                                 return pgstore::takeLease(s, key, wholeUnit, h, lease);
                             },
                             deadline)
                         .get(deadline);
        } catch (const pgstore::StoreError& e) {
            // A take that timed out may have been done all the same: it goes back after it.
            if (e.kind() == pgstore::StoreError::Kind::Timeout) release(*key, holder, SteadyClock::now() + times_.lease);
            spdlog::warn("the lease of {} for {} could not be taken: {}", topic, holder.panel, e.what());
            return {Take::Outcome::Unavailable, {}, e.what()};
        }
        std::lock_guard lock(mutex_);
        if (result.taken) {
            held_[keyOf(*key)] = {topic, holder, sent + times_.lease};
            elsewhere_.erase(keyOf(*key));
            return {Take::Outcome::Taken, {}, {}};
        }
        if (!result.lease) return {Take::Outcome::Unavailable, {}, "the lease changed hands while it was asked for"};
        Holder other = holderOf(result.lease->holder);
        if (other.station != station_) elsewhere_[keyOf(*key)] = other;
        return {Take::Outcome::HeldElsewhere, other, {}};
    }

    void giveBack(const std::string& topic, const Holder& holder) override {
        auto key = controllerOf(topic);
        if (!key) return;
        {
            std::lock_guard lock(mutex_);
            auto it = held_.find(keyOf(*key));
            if (it != held_.end() && it->second.holder == holder) held_.erase(it);
        }
        auto waiting = busy_.enter("giving back to the shared store the lease of", topic);
        const auto deadline = SteadyClock::now() + times_.wait;
        // Not waited for past the deadline: it expires by itself otherwise.
        release(*key, holder, SteadyClock::now() + times_.lease).waitUntil(deadline);
    }

    bool holds(const std::string& topic, const Holder& holder) const override {
        auto key = controllerOf(topic);
        if (!key) return true;
        std::lock_guard lock(mutex_);
        auto it = held_.find(keyOf(*key));
        return it != held_.end() && it->second.holder == holder && !it->second.lost &&
               it->second.validUntil > SteadyClock::now();
    }

    std::optional<Holder> elsewhere(const std::string& topic) const override {
        auto key = controllerOf(topic);
        if (!key) return std::nullopt;
        std::lock_guard lock(mutex_);
        auto it = elsewhere_.find(keyOf(*key));
        if (it == elsewhere_.end()) return std::nullopt;
        return it->second;
    }

    std::vector<Lost> lost() override {
        std::lock_guard lock(mutex_);
        std::vector<Lost> out;
        const auto now = SteadyClock::now();
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->second.lost || it->second.validUntil <= now) {
                spdlog::warn("the lease of {} for {} ended: the shared store did not renew it in time",
                             it->second.topic, it->second.holder.panel);
                out.push_back({it->second.topic, it->second.holder});
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }

    void giveBackAll() override {
        {
            std::lock_guard lock(mutex_);
            held_.clear();
        }
        const auto deadline = SteadyClock::now() + times_.wait;
        store_
            .post(
                [jobs = jobs_](pgstore::Session& s) {
                    jobs->ready(s);
                    pgstore::releaseStation(s, jobs->station);
                },
                deadline)
            .waitUntil(deadline);
    }

    nlohmann::json health() const override {
        const pgstore::StoreState s = store_.state();
        std::lock_guard lock(mutex_);
        return {{"status", s.statusName()},
                {"reason", s.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.reason)},
                {"held", held_.size()},
                {"elsewhere", elsewhere_.size()}};
    }

private:
    struct Held {
        std::string topic;
        Holder holder;
        SteadyClock::time_point validUntil;  // the store's expiry, as this station can be sure of it
        bool lost = false;
    };
    // What one round of the keeper found.
    struct Round {
        std::vector<bool> renewed;  // per lease asked for, in order
        std::vector<pgstore::Lease> inForce;
    };

    std::optional<ControllerKey> controllerOf(const std::string& topic) const {
        if (!links_ || topic.empty()) return std::nullopt;
        auto a = links_->addressOf(topic);
        if (!a) return std::nullopt;
        return ControllerKey{a->backend, a->address, a->port, a->unit};
    }

    pgstore::Reply<bool> release(const ControllerKey& key, const Holder& holder, pgstore::Deadline deadline) {
        return store_.post(
            [jobs = jobs_, key, h = storeHolder(holder)](pgstore::Session& s) {
                jobs->ready(s);
                return pgstore::releaseLease(s, key, wholeUnit, h);
            },
            deadline);
    }

    // The keeper: renews what this station holds and reads who holds what, every round.
    void keep() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, times_.round, [this] { return stopping_; })) {
            std::vector<std::pair<Key, Held>> asked(held_.begin(), held_.end());
            lock.unlock();
            bool changed = round(asked);
            lock.lock();
            changed = expire() || changed;
            if (changed) tellChanged();
        }
    }

    // One round on the store, waited for at most until the next; true when what
    // elsewhere() or lost() say changed. The keeper's thread, without mutex_.
    bool round(const std::vector<std::pair<Key, Held>>& asked) {
        const auto sent = SteadyClock::now();
        const auto deadline = sent + times_.round;
        std::vector<std::pair<ControllerKey, pgstore::Holder>> leases;
        for (const auto& [key, held] : asked)
            leases.push_back({ControllerKey{std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key)},
                              storeHolder(held.holder)});
        Round r;
        try {
            r = store_
                    .post(
                        [jobs = jobs_, leases, lease = times_.lease](pgstore::Session& s) {
                            jobs->ready(s);
                            Round found;
                            for (const auto& [key, holder] : leases)
                                found.renewed.push_back(pgstore::renewLease(s, key, wholeUnit, holder, lease));
                            found.inForce = pgstore::leasesInForce(s);
                            return found;
                        },
                        deadline)
                    .get(deadline);
        } catch (const pgstore::StoreError& e) {
            spdlog::debug("the leases could not be renewed: {}", e.what());
            return false;
        }
        std::lock_guard lock(mutex_);
        bool changed = false;
        for (size_t i = 0; i < asked.size(); ++i) {
            auto it = held_.find(asked[i].first);
            if (it == held_.end() || !(it->second.holder == asked[i].second.holder)) continue;  // given back meanwhile
            if (r.renewed[i]) {
                it->second.validUntil = sent + times_.lease;
            } else {
                it->second.lost = true;
                changed = true;
            }
        }
        std::map<Key, Holder> elsewhere;
        for (const pgstore::Lease& l : r.inForce)
            if (l.holder.station != station_) elsewhere[keyOf(l.controller)] = holderOf(l.holder);
        if (elsewhere != elsewhere_) {
            elsewhere_ = std::move(elsewhere);
            changed = true;
        }
        return changed;
    }

    // Under mutex_: a lease past the expiry this station can be sure of is lost.
    bool expire() {
        const auto now = SteadyClock::now();
        bool any = false;
        for (auto& [key, held] : held_)
            if (!held.lost && held.validUntil <= now) {
                held.lost = true;
                any = true;
            }
        return any;
    }

    void tellChanged() {
        loop_.post([alive = std::weak_ptr<bool>(alive_), changed = changed_] {
            auto a = alive.lock();
            if (a && *a && changed) changed();
        });
    }

    pgstore::Connection& store_;
    const std::string station_;
    dataserver::ControllerLinks* const links_;
    UiLoop& loop_;
    Busy& busy_;
    const std::function<void()> changed_;
    const LeaseTimes times_;
    const std::shared_ptr<JobContext> jobs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<Key, Held> held_;
    std::map<Key, Holder> elsewhere_;
    std::thread keeper_;
};

}  // namespace

std::unique_ptr<SharedAuthority> storeAuthority(pgstore::Connection& store, std::string station,
                                                dataserver::ControllerLinks* links, UiLoop& loop, Busy& busy,
                                                std::function<void()> changed, LeaseTimes times) {
    return std::make_unique<StoreAuthority>(store, std::move(station), links, loop, busy, std::move(changed), times);
}

}  // namespace corvel::host
