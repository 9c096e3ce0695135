#include "host/station/texttables.h"

#include <spdlog/spdlog.h>

namespace corvel::host {

LanguageTables::LanguageTables(TextTable texts, std::vector<std::string> languages,
                               std::string current)
    : LanguageTables(std::make_shared<const TextTable>(std::move(texts)), std::move(languages), std::move(current)) {}

LanguageTables::LanguageTables(std::shared_ptr<const TextTable> texts, std::vector<std::string> languages,
                               std::string current)
    : texts_(std::move(texts)), languages_(std::move(languages)), current_(std::move(current)) {}

bool LanguageTables::knows(const std::string& code) const {
    for (const auto& l : languages_)
        if (l == code) return true;
    return false;
}

bool LanguageTables::select(const std::string& code) {
    if (!knows(code)) return false;
    if (code != current_) ++selections_;
    current_ = code;
    return true;
}

std::optional<std::string> LanguageTables::find(const std::string& key) const {
    auto it = texts_->find(key);
    if (it == texts_->end()) return std::nullopt;
    const auto& perLanguage = it->second;
    if (auto t = perLanguage.find(current_); t != perLanguage.end()) return t->second;
    for (const auto& code : languages_)
        if (auto t = perLanguage.find(code); t != perLanguage.end()) return t->second;
    return std::nullopt;
}

std::string LanguageTables::text(const std::string& key) {
    if (auto t = find(key)) return *t;
    if (missing_.insert(key).second) spdlog::warn("no text for the key {}", key);
    return key;
}

std::string LanguageTables::footerText(int number, int key) const {
    if (key)
        if (auto t = find("Standard." + std::to_string(number) + "." + std::to_string(key))) return *t;
    if (auto t = find("Standard." + std::to_string(number))) return *t;
    return std::to_string(number);
}

}  // namespace corvel::host
