#include "dataserver/modbus/mapping.h"

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/error.h"

namespace corvel::modbus {

namespace {

constexpr int maxUnit = 247;          // unit addresses of the protocol
constexpr int tcpUnit = 255;          // "no particular unit" on Modbus TCP
constexpr long maxMilliseconds = 600000;
const std::string blockHint = "a cell range such as b19-e25";

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// "word   order" and "word order" are the same key.
std::string collapseBlanks(const std::string& s) {
    std::string out;
    for (char c : s) {
        bool blank = c == ' ' || c == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool rangesOverlap(const CellRange& a, const CellRange& b) {
    return a.first.column <= b.last.column && b.first.column <= a.last.column &&
           a.first.row <= b.last.row && b.first.row <= a.last.row;
}

std::string rangeText(const CellRange& r) {
    return r.first == r.last ? cellName(r.first) : cellName(r.first) + "-" + cellName(r.last);
}

std::string registersText(const Block& b) {
    return b.registerCount() == 1 ? "register " + std::to_string(b.firstRegister)
                                  : "registers " + std::to_string(b.firstRegister) + "-" +
                                        std::to_string(b.lastRegister());
}

class Parser {
public:
    explicit Parser(const std::string& source) : source_(source) {}

    Mapping parse(const std::string& text) {
        std::istringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) {
            ++line_;
            std::string l = trim(raw.substr(0, raw.find_first_of(";#")));
            if (l.empty()) continue;
            if (l.front() == '[') section(l);
            else entry(l);
        }
        finishSection();
        if (mapping_.topics.empty()) fail(0, "no topic is mapped");
        checkOverlaps();
        return std::move(mapping_);
    }

private:
    void section(const std::string& l) {
        finishSection();
        if (l.back() != ']') fail(line_, "a topic is written [name]");
        std::string name = trim(l.substr(1, l.size() - 2));
        if (name.empty() || name.find("_pp!") != std::string::npos || name.find(' ') != std::string::npos)
            fail(line_, "\"" + name + "\" is no topic name (no blanks, no \"_pp!\")");
        if (auto it = mapping_.topics.find(name); it != mapping_.topics.end())
            fail(line_, "the topic " + name + " is mapped twice (first at line " +
                            std::to_string(it->second.line) + ")");
        current_ = TopicMapping{};
        current_->topic = name;
        current_->line = line_;
        seen_.clear();
    }

    void entry(const std::string& l) {
        size_t eq = l.find('=');
        if (eq == std::string::npos) fail(line_, "expected \"name = value\", not \"" + l + "\"");
        std::string key = collapseBlanks(trim(l.substr(0, eq)));
        std::string value = trim(l.substr(eq + 1));
        if (!current_) fail(line_, "\"" + key + "\" stands before the first [topic]");
        if (isSetting(key)) setting(key, value);
        else block(key, value);
    }

    static bool isSetting(const std::string& key) {
        for (const char* k : {"address", "port", "unit", "poll", "timeout", "backoff", "word order"})
            if (key == k) return true;
        return false;
    }

    void setting(const std::string& key, const std::string& value) {
        if (auto it = seen_.find(key); it != seen_.end())
            fail(line_, key + " is set twice in [" + current_->topic + "] (first at line " +
                            std::to_string(it->second) + ")");
        seen_[key] = line_;
        TopicMapping& t = *current_;
        if (key == "address") {
            in_addr a{};
            if (inet_pton(AF_INET, value.c_str(), &a) != 1)
                fail(line_, "the address \"" + value + "\" is no IPv4 address such as 127.0.0.1");
            t.endpoint.address = value;
        } else if (key == "port") {
            t.endpoint.port = static_cast<int>(number(key, value, 1, 65535));
        } else if (key == "unit") {
            t.unit = static_cast<int>(number(key, value, 0, tcpUnit));
            if (t.unit > maxUnit && t.unit != tcpUnit)
                fail(line_, "the unit must be 0 to 247, or 255");
        } else if (key == "word order") {
            if (value == "high-first") t.words = WordOrder::HighFirst;
            else if (value == "low-first") t.words = WordOrder::LowFirst;
            else fail(line_, "the word order is high-first or low-first, not \"" + value + "\"");
        } else {
            std::chrono::milliseconds ms(number(key, value, 1, maxMilliseconds));
            (key == "poll" ? t.poll : key == "timeout" ? t.timeout : t.backoff) = ms;
        }
    }

    // "b19-e25 = 10 time": a range, its first register, its value type.
    void block(const std::string& key, const std::string& value) {
        Block b;
        b.line = line_;
        b.cells = cellRange(key);
        std::vector<std::string> w = words(value);
        if (w.size() != 2)
            fail(line_, key + " takes a first register and a value type, as in \"" + key +
                            " = 10 time\"");
        b.firstRegister = static_cast<int>(number("the first register", w[0], 0, maxRegister));
        if (!parseValueType(w[1], b.type))
            fail(line_, "\"" + w[1] + "\" is no value type (time, switch, int16 or float32)");
        if (b.registerCount() > maxBlockRegisters)
            fail(line_, key + " needs " + std::to_string(b.registerCount()) +
                            " registers; one block holds at most " +
                            std::to_string(maxBlockRegisters) + ", what one write carries");
        if (b.lastRegister() > maxRegister)
            fail(line_, key + " runs to register " + std::to_string(b.lastRegister()) +
                            ", beyond the last register " + std::to_string(maxRegister));
        current_->blocks.push_back(b);
    }

    CellRange cellRange(const std::string& key) {
        ItemString item;
        try {
            item = parseItem(current_->topic + "_pp!" + key);
        } catch (const PlatformError& e) {
            std::string why = e.description();
            size_t cut = why.find("is malformed: ");
            if (cut != std::string::npos) why = why.substr(cut + 14);
            fail(line_, "unknown setting or malformed cell range \"" + key + "\" (" + why +
                            "); expected address, port, unit, poll, timeout, backoff, "
                            "word order or " + blockHint);
        }
        if (item.ranges.size() != 1) fail(line_, "one cell range per line, not \"" + key + "\"");
        return item.ranges[0];
    }

    long number(const std::string& what, const std::string& text, long lo, long hi) {
        bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        long n = digits ? std::stol(text) : -1;
        if (!digits || n < lo || n > hi)
            fail(line_, what + " must be a whole number from " + std::to_string(lo) + " to " +
                            std::to_string(hi) + ", not \"" + text + "\"");
        return n;
    }

    void finishSection() {
        if (!current_) return;
        TopicMapping& t = *current_;
        if (t.endpoint.address.empty()) fail(t.line, "[" + t.topic + "] has no address");
        if (t.blocks.empty()) fail(t.line, "[" + t.topic + "] maps no cells");
        mapping_.topics[t.topic] = std::move(t);
        current_.reset();
    }

    // Each block against every block defined before it: the later one is at fault.
    void checkOverlaps() {
        struct Placed {
            const TopicMapping* topic;
            const Block* block;
        };
        std::vector<Placed> all;
        for (const auto& [name, t] : mapping_.topics)
            for (const Block& b : t.blocks) all.push_back({&t, &b});
        std::sort(all.begin(), all.end(),
                  [](const Placed& a, const Placed& b) { return a.block->line < b.block->line; });
        for (size_t j = 0; j < all.size(); ++j)
            for (size_t i = 0; i < j; ++i) checkPair(all[i].topic, *all[i].block, all[j].topic, *all[j].block);
    }

    void checkPair(const TopicMapping* ta, const Block& a, const TopicMapping* tb, const Block& b) {
        std::string earlier = (ta == tb ? "" : "[" + ta->topic + "] ") + rangeText(a.cells) + " (line " +
                              std::to_string(a.line);
        if (ta == tb && rangesOverlap(a.cells, b.cells))
            fail(b.line, rangeText(b.cells) + " overlaps the cells of " + earlier + ")");
        bool sameUnit = ta->endpoint == tb->endpoint && ta->unit == tb->unit;
        if (sameUnit && a.firstRegister <= b.lastRegister() && b.firstRegister <= a.lastRegister())
            fail(b.line, rangeText(b.cells) + " (" + registersText(b) + ") overlaps the registers of " +
                             earlier + ", " + registersText(a) + ") on " + tb->controllerText());
    }

    [[noreturn]] void fail(int line, const std::string& what) const {
        std::string where = line > 0 ? source_ + " line " + std::to_string(line) : source_;
        throw PlatformError(err::InvalidCall, where + ": " + what, "ModbusMapping");
    }

    std::string source_;
    int line_ = 0;
    Mapping mapping_;
    std::optional<TopicMapping> current_;
    std::map<std::string, int> seen_;  // settings of the current topic and their lines
};

}  // namespace

int Block::registerOf(CellRef cell) const {
    int index = (cell.row - cells.first.row) * cells.columns() + (cell.column - cells.first.column);
    return firstRegister + index * registersOf(type);
}

const Block* TopicMapping::blockOf(CellRef cell) const {
    for (const Block& b : blocks)
        if (rangesOverlap(b.cells, {cell, cell})) return &b;
    return nullptr;
}

std::string TopicMapping::controllerText() const {
    return endpoint.text() + " unit " + std::to_string(unit);
}

const TopicMapping* Mapping::find(const std::string& topic) const {
    auto it = topics.find(topic);
    return it == topics.end() ? nullptr : &it->second;
}

Mapping parseMapping(const std::string& text, const std::string& source) {
    return Parser(source).parse(text);
}

Mapping loadMapping(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PlatformError(err::FileNotFound, "Cannot read the Modbus mapping \"" + path + "\"",
                            "ModbusMapping");
    std::ostringstream text;
    text << in.rdbuf();
    return parseMapping(text.str(), path);
}

}  // namespace corvel::modbus
