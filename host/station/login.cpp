// Login and logout of one panel. The PIN is hashed on the PIN checker's thread
// (PBKDF2 takes tens of milliseconds) while the UI thread serves the other
// panels; wrong PINs are counted per panel and per address.
#include <spdlog/spdlog.h>

#include "host/threads/pinchecker.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

namespace {

Refused lockedOut(int seconds) {
    Refused r{429, code::locked, "too many wrong PINs; try again in " + std::to_string(seconds) + " s"};
    r.extra["retryAfter"] = seconds;
    return r;
}

}  // namespace

void Station::login(Panel& p, const json& body, const std::string& address, Done done, bool here) {
    std::string pin = textField(body, "pin");
    if (pin.empty() || pin.size() > maxPinLength)
        refuse(400, code::badRequest, "\"pin\" must hold 1 to " + std::to_string(maxPinLength) + " characters");
    std::optional<std::string> name;
    if (body.contains("name")) name = textField(body, "name");
    requireNoEditInProgress(p);
    if (p.checkingPin) refuse(409, code::busy, "a login of this panel is being checked");
    if (int left = p.guard.secondsLocked(now())) {
        Refused r = lockedOut(left);
        p.dialogs.refuseLogin(r.message, left);
        throw r;
    }
    if (here) {
        loginChecked(p.number, verifyPin(project_.settings.users, pin, name), address, std::move(done));
        return;
    }
    p.checkingPin = true;
    pins_->run([this, alive = std::weak_ptr<bool>(alive_), users = project_.settings.users, pin, name,
                number = p.number, address, done = std::move(done)]() mutable {
        std::optional<Operator> user;
        try {
            user = verifyPin(users, pin, name);
        } catch (const std::exception& e) {
            logFailure("the PIN check", e);
        }
        loop_.post([this, alive, user = std::move(user), number, address, done = std::move(done)] {
            if (alive.lock()) loginChecked(number, user, address, done);
        });
    });
}

void Station::loginChecked(int number, const std::optional<Operator>& user, const std::string& address, Done done) {
    Panel* p = panelByNumber(number);
    if (!p) return done(refusalReply({401, code::unknownPanel, "the panel has ended"}));
    p->checkingPin = false;
    if (!p->running()) return done(refusalReply({503, code::unavailable, "the station is not running"}));
    try {
        if (!user) {
            p->guard.failed(now());
            // Whoever typed it is not known: the row names the panel, not who is logged in there.
            audit::Actor unknown = actorOf(*p);
            unknown.operatorName.clear();
            unknown.level.reset();
            record(p, [&](audit::AuditStore& trail) {
                trail.wrongPin(unknown);
                if (int locked = p->guard.secondsLocked(now())) trail.lockout(unknown, locked);
            });
            if (!address.empty()) wrongPinFrom(address);
            spdlog::warn("panel {}: login refused: wrong PIN from {}", p->number,
                         address.empty() ? (p->address.empty() ? "this process" : p->address) : address);
            p->dialogs.refuseLogin("wrong PIN");
            refuse(403, code::wrongPin, "wrong PIN");
        }
        // An input may have opened while the PIN was being checked.
        requireNoEditInProgress(*p);
        p->guard.succeeded();
        spdlog::info("panel {}: operator {} logged in at level {}", p->number, user->name, user->level);
        p->operatorName = user->name;
        p->own[accessLevelVariable] = Variant(user->level);
        p->dialogs.closeLogins();
        recreate(*p, "login of " + user->name);
        record(p, [&](audit::AuditStore& trail) { trail.login(actorOf(*p)); });
    } catch (const Refused& r) {
        finish(*p);
        return done(refusalReply(r));
    }
    finish(*p);
    done({200, {{"ok", true}}});
}

void Station::logout(Panel& p, const json&) {
    requireNoEditInProgress(p);
    if (p.operatorName) record(&p, [&](audit::AuditStore& trail) { trail.logout(actorOf(p)); });
    logoutPanel(p, "logout");
}

void Station::logoutPanel(Panel& p, const std::string& why) {
    if (p.editing())
        spdlog::warn("panel {}: logout ({}) throws away changes that were not written", p.number, why);
    else
        spdlog::info("panel {}: logout ({})", p.number, why);
    p.operatorName.reset();
    auto initial = project_.variables.find(accessLevelVariable);
    p.own[accessLevelVariable] = initial != project_.variables.end() ? initial->second : Variant(int16_t{0});
    p.dialogs.closeLogins();
    recreate(p, why);
}

}  // namespace corvel::host
