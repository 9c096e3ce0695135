// The station's language tables: the text of a key in the current language,
// from the project's texts (host/texts.json) and, for the station's own words
// (its dialogs, the controller link, why a data-server call failed), from the
// station's built-in table in German and English. Every operator text the
// station makes comes from here.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/project/project.h"
#include "platform/services.h"

namespace corvel::host {

// Values put into a text in place of its {name} fields.
using TextFields = std::vector<std::pair<std::string, std::string>>;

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
    // The station's own words of `key` ("Station.…") with the fields filled in: for the
    // current language, then each station language in order, then English, the
    // project's text where it has one, else the station's built-in one; the key itself
    // when neither has any. A language the station has no words of (only German and
    // English are built in) so reads the first station language that has them, else English.
    std::string say(const std::string& key, const TextFields& fields = {}) const;

    const std::string& current() const { return current_; }
    const std::vector<std::string>& languages() const { return languages_; }
    bool knows(const std::string& code) const;
    // Switches the display language; false for a code the station does not offer.
    bool select(const std::string& code);
    // Keys asked for that have no text at all (each reported once in the log).
    const std::set<std::string>& missing() const { return missing_; }

    // The same tables in another language, for words that go to more than one
    // language at a time (the plant overview's link) or to the log (English).
    LanguageTables in(const std::string& language) const;

private:
    std::shared_ptr<const TextTable> texts_;
    std::vector<std::string> languages_;
    std::string current_;
    std::set<std::string> missing_;
    uint64_t selections_ = 0;
};

}  // namespace corvel::host
