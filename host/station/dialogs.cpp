#include "host/station/dialogs.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "host/project/project.h"
#include "host/station/login.h"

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

int Dialogs::ask(const std::string& name, const std::string& text, std::vector<std::string> lines,
                 std::vector<DialogAnswer> answers) {
    std::erase_if(open_, [&](const Dialog& d) { return d.kind == "question" && d.name == name; });
    changed_ = true;
    spdlog::info("question {}: {} ({} lines)", name, text, lines.size());
    Dialog d{nextId_++, "question", text, 1, ""};
    d.name = name;
    d.lines = std::move(lines);
    d.answers = std::move(answers);
    open_.push_back(std::move(d));
    return open_.back().id;
}

void Dialogs::notify(const std::string& name, const std::string& text, std::vector<std::string> lines,
                     std::vector<DialogAnswer> answers, int64_t entry) {
    for (auto& d : open_)
        if (d.kind == "notice" && d.name == name) {
            if (d.text == text && d.lines == lines && d.answers == answers && d.entry == entry) return;
            d.text = text;
            d.lines = std::move(lines);
            d.answers = std::move(answers);
            d.entry = entry;
            changed_ = true;
            return;
        }
    spdlog::info("notice {}: {} ({} lines)", name, text, lines.size());
    Dialog d{nextId_++, "notice", text, 1, ""};
    d.name = name;
    d.lines = std::move(lines);
    d.answers = std::move(answers);
    d.entry = entry;
    open_.push_back(std::move(d));
    changed_ = true;
}

bool Dialogs::countDown(const std::string& name, const std::string& text, int secondsLeft) {
    for (auto& d : open_)
        if (d.kind == "question" && d.name == name) {
            if (d.text == text && d.secondsLeft == secondsLeft) return true;
            d.text = text;
            d.secondsLeft = secondsLeft;
            changed_ = true;
            return true;
        }
    return false;
}

void Dialogs::withdrawQuestion(const std::string& name) {
    auto n = std::erase_if(open_, [&](const Dialog& d) { return d.kind == "question" && d.name == name; });
    if (n) changed_ = true;
}

const Dialog* Dialogs::named(const std::string& name) const {
    for (const auto& d : open_)
        if ((d.kind == "question" || d.kind == "notice") && d.name == name) return &d;
    return nullptr;
}

void Dialogs::withdraw(const std::string& name) {
    auto n = std::erase_if(open_, [&](const Dialog& d) { return d.kind == "notice" && d.name == name; });
    if (n) changed_ = true;
}

const Dialog* Dialogs::find(int id) const {
    for (const auto& d : open_)
        if (d.id == id) return &d;
    return nullptr;
}

bool Dialogs::takeChanged() {
    bool c = changed_;
    changed_ = false;
    return c;
}

nlohmann::json Dialogs::toJson(const std::filesystem::path& projectRoot) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : open_) {
        nlohmann::json j = {{"id", d.id}, {"kind", d.kind}, {"count", d.count}};
        if (d.kind == "message") j["text"] = d.text;
        if (d.kind == "message" && !d.reason.empty()) j["reason"] = d.reason;
        if (d.kind == "question" || d.kind == "notice") {
            j["name"] = d.name;
            j["text"] = d.text;
            j["lines"] = d.lines;
            nlohmann::json answers = nlohmann::json::array();
            for (const auto& a : d.answers) answers.push_back({{"answer", a.answer}, {"text", a.text}});
            j["answers"] = std::move(answers);
            j["modal"] = d.kind == "question";
            if (d.secondsLeft > 0) j["secondsLeft"] = d.secondsLeft;
            if (d.entry > 0) j["entry"] = d.entry;
        }
        if (d.kind == "login") {
            j["error"] = d.error;
            j["maxPin"] = maxPinLength;
            if (d.retryAfter > 0) j["retryAfter"] = d.retryAfter;
        }
        list.push_back(std::move(j));
    }
    projectRelative(projectRoot, list);
    return list;
}

}  // namespace corvel::host
