// The station's language tables: the text of a key in the current language.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/project.h"
#include "platform/services.h"

namespace corvel::host {

class LanguageTables : public Language {
public:
    LanguageTables(TextTable texts, std::vector<std::string> languages, std::string current);

    // The text in the current language, else in the first station language that has
    // one; a key without any text gives the key itself, so the screen shows what is missing.
    std::string text(const std::string& key) override;
    // The text when the tables hold one in any station language.
    std::optional<std::string> find(const std::string& key) const;
    // Text shown on a footer key: "Standard." + number + "." + key where the tables have
    // one (keys sharing a text number, such as accept and discard, can so read differently),
    // else "Standard." + number, else the number itself.
    std::string footerText(int number, int key = 0) const;

    const std::string& current() const { return current_; }
    const std::vector<std::string>& languages() const { return languages_; }
    bool knows(const std::string& code) const;
    // Switches the display language; false for a code the station does not offer.
    bool select(const std::string& code);
    // Keys asked for that have no text at all (each reported once in the log).
    const std::set<std::string>& missing() const { return missing_; }

private:
    TextTable texts_;
    std::vector<std::string> languages_;
    std::string current_;
    std::set<std::string> missing_;
};

}  // namespace corvel::host
