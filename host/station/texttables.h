// The station's language tables: the text of a key in the current language.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/project/project.h"
#include "platform/services.h"

namespace corvel::host {

class LanguageTables : public Language {
public:
    LanguageTables(TextTable texts, std::vector<std::string> languages, std::string current);
    // Every panel has tables of its own (its language) over the station's one text table.
    LanguageTables(std::shared_ptr<const TextTable> texts, std::vector<std::string> languages, std::string current);

    // The text in the current language, else in the first station language that has
    // one; a key without any text gives the key itself, so the screen shows what is missing.
    std::string text(const std::string& key) override;
    // The tables are fixed: only a change of language gives other texts.
    std::optional<uint64_t> textsVersion() const override { return selections_; }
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
    std::shared_ptr<const TextTable> texts_;
    std::vector<std::string> languages_;
    std::string current_;
    std::set<std::string> missing_;
    uint64_t selections_ = 0;
};

}  // namespace corvel::host
