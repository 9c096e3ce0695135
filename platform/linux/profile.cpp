/*
 * Makes one pass over the reader from where it stands and stops as soon as the answer is known.
 * Each line is trimmed before it is judged as comment, heading or entry, and inSection carries the
 * state from heading to entries. The views point into the current line's buffer, so the result is
 * copied out.
 */
#include "platform/linux/profile.h"

#include <string_view>

#include "platform/variant.h"

namespace corvel::linuxfs {

namespace {

std::string_view trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string_view unquoted(std::string_view v) {
    // The size check keeps a lone quote from counting as both opening and closing.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// The name of a section heading "[name]"; nothing for a "[" without "]".
std::optional<std::string_view> headingName(std::string_view line) {
    size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trimmed(line.substr(1, close - 1));
}

}  // namespace

std::optional<std::string> findProfileValue(FileSystem::LineReader& lines,
                                            const std::string& section, const std::string& key) {
    const std::string wantedSection = upperCase(section), wantedKey = upperCase(key);
    bool inSection = false;
    bool firstLine = true;
    std::string text;
    while (lines.next(text)) {
        std::string_view line = text;
        // The mark must go before trimming, or a heading on the first line would not begin with
        // "[".
        if (firstLine && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        firstLine = false;
        line = trimmed(line);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            auto name = headingName(line);
            // An unclosed heading changes nothing: entries after it still belong to the section
            // before.
            if (!name) continue;
            // Only the first section of that name is searched.
            if (inSection) return std::nullopt;
            inSection = upperCase(std::string(*name)) == wantedSection;
            continue;
        }
        if (!inSection) continue;
        // The first "=" splits, so "a=b=c" gives "b=c" for a; "a=" gives an empty text, not
        // nothing.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (upperCase(std::string(trimmed(line.substr(0, eq)))) == wantedKey)
            return std::string(unquoted(trimmed(line.substr(eq + 1))));
    }
    return std::nullopt;
}

}  // namespace corvel::linuxfs
