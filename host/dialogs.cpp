#include "host/dialogs.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "host/login.h"

namespace corvel::host {

void Dialogs::show(const std::string& text) { show(text, ""); }

void Dialogs::show(const std::string& text, const std::string& reason) {
    changed_ = true;
    for (auto& d : open_)
        if (d.kind == "message" && d.text == text) {
            ++d.count;
            if (d.reason.empty()) d.reason = reason;
            return;
        }
    if (reason.empty())
        spdlog::info("message box: {}", text);
    else
        spdlog::info("message box: {} / {}", text, reason);
    Dialog d{nextId_++, "message", text, 1, "", 0, ""};
    d.reason = reason;
    open_.push_back(std::move(d));
}

int Dialogs::openLogin() {
    for (const auto& d : open_)
        if (d.kind == "login") return d.id;
    changed_ = true;
    open_.push_back({nextId_++, "login", "", 1, "", 0, ""});
    return open_.back().id;
}

void Dialogs::refuseLogin(const std::string& reason, int retryAfter) {
    for (auto& d : open_)
        if (d.kind == "login") {
            d.error = reason;
            d.retryAfter = retryAfter;
            changed_ = true;
        }
}

void Dialogs::closeLogins() {
    auto n = std::erase_if(open_, [](const Dialog& d) { return d.kind == "login"; });
    if (n) changed_ = true;
}

bool Dialogs::close(int id) {
    auto n = std::erase_if(open_, [id](const Dialog& d) { return d.id == id; });
    if (n) changed_ = true;
    return n != 0;
}

bool Dialogs::takeChanged() {
    bool c = changed_;
    changed_ = false;
    return c;
}

nlohmann::json Dialogs::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : open_) {
        nlohmann::json j = {{"id", d.id}, {"kind", d.kind}, {"count", d.count}};
        if (d.kind == "message") j["text"] = d.text;
        if (d.kind == "message" && !d.reason.empty()) j["reason"] = d.reason;
        if (d.kind == "login") {
            j["error"] = d.error;
            j["maxPin"] = maxPinLength;
            if (d.retryAfter > 0) j["retryAfter"] = d.retryAfter;
        }
        list.push_back(std::move(j));
    }
    return list;
}

}  // namespace corvel::host
