/*
 * Converts the topics to JSON text and back, and ties that text to a file. Loading checks the
 * file's kind, then format and version, then each cell, and the first fault throws, so no partly
 * read table is returned. Saving expects values that have passed checkStorable, because the JSON
 * library cannot write all values faithfully.
 */
#include "dataserver/tablefile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dataserver/atomicfile.h"
#include "platform/error.h"

namespace corvel::dataserver {

namespace {

using json = nlohmann::json;

// Both this name and the version must match exactly on load, so changing either makes existing
// files refused.
const char* const formatName = "corvel-controller-table";
constexpr int formatVersion = 1;

// A file that is not a controller table.
[[noreturn]] void refuse(const std::string& what) {
    throw PlatformError(fileAccessError, what, "ControllerTable");
}

// A value no cell can hold.
[[noreturn]] void refuseValue(const std::string& what) {
    throw PlatformError(err::InvalidCall, what, "ControllerTable");
}

// Relies on dump throwing type_error for invalid UTF-8. It is the serializer formatTable uses, so
// text accepted here can also be written.
bool validUtf8(const std::string& s) {
    try {
        (void)json(s).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// Integer and Long become the same JSON number, so the file does not keep which it was. Empty ends
// in the default branch and throws; setCells erases such cells instead of storing them.
json cellToJson(const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Null:
            return nullptr;
        case Variant::Type::Boolean:
            return v.toBool();
        case Variant::Type::Integer:
        case Variant::Type::Long:
            return v.toInt32();
        case Variant::Type::Double:
            return v.toDouble();
        case Variant::Type::Date:
            // Wrapped in an object to stay distinct from a Double: a bare 0.25 would be read back
            // as a number.
            return json{{"date", v.toDate().serial}};
        case Variant::Type::String:
            return *v.stringIf();
        default:
            refuseValue("A cell cannot hold " + v.describe());
    }
}

Variant cellFromJson(const json& j, const std::string& where) {
    if (j.is_null()) return Variant(Null{});
    if (j.is_boolean()) return Variant(j.get<bool>());
    if (j.is_number_integer()) {
        auto i = j.get<int64_t>();
        if (i >= INT32_MIN && i <= INT32_MAX) return Variant(static_cast<int32_t>(i));
        // Integers beyond 32 bits become doubles: 2147483647 stays an integer, 3000000000 is read
        // as 3000000000.0.
        return Variant(static_cast<double>(i));
    }
    if (j.is_number()) return Variant(j.get<double>());
    if (j.is_string()) return Variant(j.get<std::string>());
    // Exactly one member is allowed, so an object with anything beside "date" is refused. contains
    // must come before the lookup, because a const JSON object may not be indexed by an absent
    // key.
    if (j.is_object() && j.size() == 1 && j.contains("date") && j["date"].is_number())
        return Variant(Date{j["date"].get<double>()});
    refuse(where + " holds no cell value");
}

}  // namespace

void checkStorable(const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Array:
            refuseValue("A cell cannot hold an array");
        case Variant::Type::Double:
        case Variant::Type::Date:
            // JSON has no infinity or NaN; the library would write null, and the cell would come
            // back as Null.
            if (!std::isfinite(value.toDouble()))
                refuseValue("A cell cannot hold " + value.describe() + ": not a finite number");
            return;
        case Variant::Type::String:
            if (!validUtf8(*value.stringIf()))
                refuseValue("A cell cannot hold text that is not UTF-8");
            return;
        default:
            return;
    }
}

// The library sorts object keys as text, so the file does not follow CellOrder: "b19" comes before
// "b2".
std::string formatTable(const Topics& topics) {
    json t = json::object();
    for (const auto& [topic, cells] : topics) {
        json c = json::object();
        for (const auto& [ref, value] : cells) c[cellName(ref)] = cellToJson(value);
        t[topic] = std::move(c);
    }
    json file = {{"format", formatName}, {"version", formatVersion}, {"topics", std::move(t)}};
    return file.dump(2) + "\n";
}

Topics parseTable(const std::string& text, const std::string& source) {
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception. Empty text ends here too, so an empty file is refused, unlike a missing one.
    json file = json::parse(text, nullptr, false);
    if (file.is_discarded()) refuse("\"" + source + "\" is not a JSON file");
    // Gives end() when the top level is no object, so an array or a number fails the format check
    // below.
    auto member = [&](const char* name) { return file.is_object() ? file.find(name) : file.end(); };
    auto format = member("format");
    if (format == file.end() || *format != formatName)
        refuse("\"" + source + "\" is not a controller table");
    auto version = member("version");
    if (version == file.end() || *version != formatVersion)
        refuse("\"" + source + "\" has a version other than " + std::to_string(formatVersion));
    // A missing "topics" counts as an empty table; one of the wrong type is refused.
    const json& t = file.contains("topics") ? file["topics"] : json::object();
    if (!t.is_object()) refuse("\"" + source + "\": \"topics\" is not an object");
    Topics topics;
    for (const auto& [topic, cells] : t.items()) {
        if (!cells.is_object())
            refuse("\"" + source + "\": topic \"" + topic + "\" is not an object");
        Cells& into = topics[topic];
        for (const auto& [name, value] : cells.items()) {
            std::string where = "\"" + source + "\": cell \"" + topic + "!" + name + "\"";
            ItemString one;
            try {
                one = parseItem(topic + "_pp!" + name);
            } catch (const PlatformError&) {
                refuse(where + " is no cell name");
            }
            // The item parser also accepts names that cover several cells, but a file entry
            // carries one value for one cell.
            if (one.ranges.size() != 1 || one.ranges[0].cells() != 1)
                refuse(where + " is no single cell");
            into[one.ranges[0].first] = cellFromJson(value, where);
        }
    }
    return topics;
}

Topics loadTable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a missing file counts as empty. Any other failure must throw, or the next save
        // would replace a file that was never read.
        if (errno == ENOENT) return {};
        refuse("Cannot read \"" + path + "\": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) refuse("\"" + path + "\" is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse("Cannot open \"" + path + "\"");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) refuse("Cannot read \"" + path + "\"");
    return parseTable(text.str(), path);
}

// The text is complete before the replacement starts, so an error in formatting leaves the old
// file untouched.
void saveTable(const std::string& path, const Topics& topics, const AtomicHook& hook, FileOps* ops) {
    replaceFileAtomically(path, formatTable(topics), hook, ops);
}

}  // namespace corvel::dataserver
