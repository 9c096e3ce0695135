// Login and logout of one panel. The login gate hashes the PIN off the UI
// thread (PBKDF2 takes tens of milliseconds) while this thread serves the
// other panels; wrong PINs are counted per panel (its guard) and per address
// (the gate).
#include <spdlog/spdlog.h>

#include "host/calendar/calendar.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

namespace {

Refused lockedOut(int seconds) {
    return Refused{429, code::locked, "too many wrong PINs; try again in " + std::to_string(seconds) + " s"}.with(
        "retryAfter", seconds);
}

}  // namespace

void Station::login(Panel& p, const json& body, const std::string& address, Done done, bool here) {
    std::string pin = textField(body, "pin");
    if (pin.empty() || pin.size() > maxPinLength)
        refuse(400, code::badRequest, "\"pin\" must hold 1 to " + std::to_string(maxPinLength) + " characters");
    std::optional<std::string> name;
    if (body.contains("name")) name = textField(body, "name");
    requireNoEditInProgress(p);
    if (p.checkingPin) throw loginBeingChecked();
    if (int left = p.guard.secondsLocked(now())) {
        Refused r = lockedOut(left);
        p.dialogs.refuseLogin(r.message, left);
        throw r;
    }
    p.checkingPin = !here;
    gate_.check(pin, name,
                [this, alive = std::weak_ptr<bool>(alive_), number = p.number, address,
                 done = std::move(done)](const std::optional<Operator>& user) {
                    if (alive.lock()) loginChecked(number, user, address, done);
                },
                here);
}

void Station::loginChecked(int number, const std::optional<Operator>& user, const std::string& address, Done done) {
    Panel* p = panelByNumber(number);
    if (!p) return done(refusalReply({401, code::unknownPanel, "the panel has ended"}));
    p->checkingPin = false;
    if (!p->running()) return done(refusalReply(notRunning()));
    try {
        if (!user) {
            p->guard.failed(now());
            trail_.wrongPin(*p, p->guard.secondsLocked(now()));
            if (!address.empty()) gate_.wrongPin(address, now());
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
        renewToken(*p);  // before the new instance's snapshot: the old displays get none of it
        calendar_->leavePlanning(*p, "login of " + user->name);  // made anew, showing the machine
        trail_.login(*p);
    } catch (const Refused& r) {
        finish(*p);
        return done(refusalReply(r));
    }
    finish(*p);
    Reply ok{200, {{"ok", true}}};
    if (p != panels_.local()) ok.body["panel"] = p->token();  // the new one
    done(ok);
}

Station::Handled Station::logout(Panel& p, const json&) {
    requireNoEditInProgress(p);
    if (p.operatorName) trail_.logout(p);
    logoutPanel(p, "logout");
    return {};
}

void Station::logoutPanel(Panel& p, const std::string& why) {
    spdlog::info("panel {}: logout ({})", p.number, why);
    p.operatorName.reset();
    auto initial = project_.variables.find(accessLevelVariable);
    p.own[accessLevelVariable] = initial != project_.variables.end() ? initial->second : Variant(int16_t{0});
    p.dialogs.closeLogins();
    calendar_->leavePlanning(p, why);  // made anew, showing the machine
}

}  // namespace corvel::host
