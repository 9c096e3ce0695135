#include "platform/itemstring.h"

#include <cctype>

#include "platform/error.h"

namespace corvel {

namespace {

const std::string separator = "_pp!";

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
public:
    explicit Parser(const std::string& item) : item_(item) {}

    ItemString parse() {
        size_t sep = item_.find(separator);
        if (sep == std::string::npos) fail("\"" + separator + "\" is missing");
        ItemString result;
        result.topic = item_.substr(0, sep);
        if (result.topic.empty()) fail("the topic is missing");
        pos_ = sep + separator.size();
        long total = 0;
        do {
            CellRange r = range();
            total += r.cells();
            if (total > maxItemCells)
                fail("it names more than " + std::to_string(maxItemCells) + " cells");
            result.ranges.push_back(r);
        } while (accept(','));
        if (pos_ != item_.size()) fail("unexpected \"" + item_.substr(pos_) + "\"");
        return result;
    }

private:
    CellRange range() {
        size_t start = pos_;
        CellRange r;
        r.first = cell();
        r.last = accept('-') ? cell() : r.first;
        if (r.last.column < r.first.column || r.last.row < r.first.row)
            fail("the range \"" + item_.substr(start, pos_ - start) +
                 "\" does not run from its first to its last corner");
        return r;
    }

    CellRef cell() {
        size_t start = pos_;
        CellRef c;
        while (pos_ < item_.size() && isLower(item_[pos_])) ++pos_;
        size_t letters = pos_ - start;
        if (letters == 0) {
            if (pos_ < item_.size() && std::isupper(static_cast<unsigned char>(item_[pos_])))
                fail("column letters must be lower case");
            fail(pos_ < item_.size() ? "a cell is expected at \"" + item_.substr(pos_) + "\""
                                     : "a cell is missing at the end");
        }
        if (letters > 2) fail("the column \"" + item_.substr(start, letters) + "\" is too long");
        for (size_t i = start; i < pos_; ++i) c.column = c.column * 26 + (item_[i] - 'a' + 1);
        size_t digits = pos_;
        while (pos_ < item_.size() && isDigit(item_[pos_]) && pos_ - digits < 6) {
            c.row = c.row * 10 + (item_[pos_] - '0');
            ++pos_;
        }
        std::string name = item_.substr(start, pos_ - start);
        if (pos_ == digits) fail("the cell \"" + name + "\" has no row number");
        if (name.substr(letters) == "0") fail("rows start at 1, not at \"" + name + "\"");
        if (item_[digits] == '0') fail("the row of \"" + name + "\" has a leading zero");
        if ((pos_ < item_.size() && isDigit(item_[pos_])) || c.row > maxRow)
            fail("the row of \"" + name + "\" is beyond " + std::to_string(maxRow));
        return c;
    }

    bool accept(char ch) {
        if (pos_ < item_.size() && item_[pos_] == ch) {
            ++pos_;
            return true;
        }
        return false;
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw PlatformError(err::InvalidCall, "Item \"" + item_ + "\" is malformed: " + what,
                            "ItemString");
    }

    const std::string& item_;
    size_t pos_ = 0;
};

}  // namespace

int ItemString::valueCount() const {
    int n = 0;
    for (const auto& r : ranges) n += r.cells();
    return n;
}

std::vector<CellRef> ItemString::cellsInValueOrder() const {
    std::vector<CellRef> cells;
    cells.reserve(static_cast<size_t>(valueCount()));
    for (const auto& r : ranges)
        for (int row = r.first.row; row <= r.last.row; ++row)
            for (int col = r.first.column; col <= r.last.column; ++col) cells.push_back({col, row});
    return cells;
}

std::string ItemString::text() const {
    std::string t = topic + separator;
    for (size_t k = 0; k < ranges.size(); ++k) {
        if (k) t += ",";
        t += cellName(ranges[k].first);
        if (!(ranges[k].last == ranges[k].first)) t += "-" + cellName(ranges[k].last);
    }
    return t;
}

ItemString parseItem(const std::string& item) { return Parser(item).parse(); }

std::string cellName(CellRef c) {
    std::string letters;
    for (int col = c.column; col > 0; col = (col - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('a' + (col - 1) % 26));
    return letters + std::to_string(c.row);
}

}  // namespace corvel
