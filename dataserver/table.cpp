#include "dataserver/table.h"

#include <map>
#include <mutex>

#include "platform/error.h"

namespace corvel::dataserver {

namespace {

bool overlaps(const CellRange& a, const CellRange& b) {
    return a.first.column <= b.last.column && b.first.column <= a.last.column &&
           a.first.row <= b.last.row && b.first.row <= a.last.row;
}

bool overlaps(const ItemString& a, const ItemString& b) {
    if (a.topic != b.topic) return false;
    for (const auto& x : a.ranges)
        for (const auto& y : b.ranges)
            if (overlaps(x, y)) return true;
    return false;
}

}  // namespace

struct ControllerTable::State {
    struct Subscription {
        ItemString item;
        std::function<void()> notify;
    };
    mutable std::mutex mutex;
    Topics topics;
    std::map<SubscriptionId, Subscription> subscriptions;
    SubscriptionId nextId = 1;
    AtomicHook hook;
    std::shared_ptr<FileOps> ops;
    FileHealth health;
    std::function<void()> healthListener;

    // The cells of a topic; none for a topic the table does not hold.
    const Cells* cellsOf(const std::string& topic) const {
        auto t = topics.find(topic);
        return t == topics.end() ? nullptr : &t->second;
    }
    static Variant cell(const Cells* cells, CellRef c) {
        if (!cells) return Variant();
        auto v = cells->find(c);
        return v == cells->end() ? Variant() : v->second;
    }
    Variant cell(const std::string& topic, CellRef c) const { return cell(cellsOf(topic), c); }
    Variant array(const std::string& topic, const CellRange& range) const;
};

ControllerTable::ControllerTable(std::string path, Post post, TableLimits limits)
    : path_(std::move(path)), post_(std::move(post)), limits_(limits), state_(std::make_shared<State>()) {
    if (!post_)
        throw PlatformError(err::InvalidCall, "A controller table needs a posting function");
    removeLeftover(path_);
    state_->topics = loadTable(path_);
}

namespace {

size_t cellCount(const Topics& topics) {
    size_t n = 0;
    for (const auto& [name, cells] : topics) n += cells.size();
    return n;
}

}  // namespace

void ControllerTable::checkLimits(const Topics& next, const ItemString& item) const {
    const Topics& now = state_->topics;
    auto refuse = [&](const std::string& what) {
        throw PlatformError(tableLimitError,
                            "The controller table \"" + path_ + "\" " + what + "; \"" + item.text() +
                                "\" is not written",
                            "ControllerTable");
    };
    if (next.size() > limits_.topics && next.size() > now.size())
        refuse("holds at most " + std::to_string(limits_.topics) + " topics, and topic " + item.topic +
               " would be one more");
    size_t cells = cellCount(next);
    if (cells > limits_.cells && cells > cellCount(now))
        refuse("holds at most " + std::to_string(limits_.cells) + " cells, and the write would make " +
               std::to_string(cells));
}

FileHealth ControllerTable::health() const {
    std::lock_guard lock(state_->mutex);
    return state_->health;
}

void ControllerTable::setHealthListener(std::function<void()> listener) {
    std::lock_guard lock(state_->mutex);
    state_->healthListener = std::move(listener);
}

// Under the mutex. A change of health is posted, as the notifications are.
void ControllerTable::noteHealth(bool ok, const std::string& error, int osError) {
    FileHealth& h = state_->health;
    bool changed = h.ok != ok || h.error != error;
    if (!changed) return;
    if (h.ok != ok) h.since = std::chrono::system_clock::now();
    h.ok = ok;
    h.error = error;
    h.osError = osError;
    if (!state_->healthListener) return;
    std::weak_ptr<State> weak = state_;
    post_([weak] {
        auto state = weak.lock();
        if (!state) return;
        std::function<void()> fn;
        {
            std::lock_guard lock(state->mutex);
            fn = state->healthListener;
        }
        if (fn) fn();
    });
}

ControllerTable::~ControllerTable() = default;

std::vector<Variant> ControllerTable::values(const ItemString& item) const {
    std::lock_guard lock(state_->mutex);
    std::vector<Variant> out;
    for (const CellRef& c : item.cellsInValueOrder()) out.push_back(state_->cell(item.topic, c));
    return out;
}

std::vector<Variant> ControllerTable::values(const std::string& item) const {
    return values(parseItem(item));
}

// Column-fastest, as the array stores element (column, row). Under the lock.
Variant ControllerTable::State::array(const std::string& topic, const CellRange& range) const {
    const Cells* cells = cellsOf(topic);  // once per range, not once per cell
    std::vector<Variant> items;
    items.reserve(static_cast<size_t>(range.cells()));
    for (int row = range.first.row; row <= range.last.row; ++row)
        for (int col = range.first.column; col <= range.last.column; ++col) items.push_back(cell(cells, {col, row}));
    return Variant::array2(range.columns(), range.rows(), std::move(items));
}

Variant ControllerTable::rangeArray(const std::string& topic, const CellRange& range) const {
    std::lock_guard lock(state_->mutex);
    return state_->array(topic, range);
}

std::vector<std::vector<Variant>> ControllerTable::rangeArrays(const std::vector<ItemString>& items) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::vector<Variant>> out;
    for (const ItemString& item : items) {
        out.emplace_back();
        for (const CellRange& r : item.ranges) out.back().push_back(state_->array(item.topic, r));
    }
    return out;
}

void ControllerTable::checkValues(const ItemString& item, const std::vector<Variant>& values) const {
    size_t cells = static_cast<size_t>(item.valueCount());
    if (values.size() != cells)
        throw PlatformError(err::InvalidCall,
                            "Item \"" + item.text() + "\" takes " + std::to_string(cells) + " values, not " +
                                std::to_string(values.size()),
                            "ControllerTable");
    for (const Variant& v : values) checkStorable(v);
}

std::vector<ControllerTable::SubscriptionId> ControllerTable::apply(const ItemString& item,
                                                                    const std::vector<Variant>& values) {
    std::vector<CellRef> cells = item.cellsInValueOrder();
    Topics next = state_->topics;
    Cells& topic = next[item.topic];
    for (size_t k = 0; k < cells.size(); ++k) {
        if (values[k].isEmpty())
            topic.erase(cells[k]);
        else
            topic[cells[k]] = values[k];
    }
    if (topic.empty()) next.erase(item.topic);
    checkLimits(next, item);
    // On disk first: the table takes nothing the file does not hold.
    try {
        saveTable(path_, next, state_->hook, state_->ops.get());
    } catch (const FileError& e) {
        noteHealth(false, e.description(), e.osError());
        throw;
    }
    noteHealth(true, "", 0);
    state_->topics = std::move(next);
    std::vector<SubscriptionId> touched;
    for (const auto& [id, s] : state_->subscriptions)
        if (overlaps(s.item, item)) touched.push_back(id);
    return touched;
}

void ControllerTable::setCells(const ItemString& item, const std::vector<Variant>& values) {
    checkValues(item, values);
    std::vector<SubscriptionId> touched;
    {
        std::lock_guard lock(state_->mutex);
        touched = apply(item, values);
    }
    notify(touched);
}

bool ControllerTable::setCellsIfUnchanged(const ItemString& compared, const std::vector<Variant>& expected,
                                          const ItemString& item, const std::vector<Variant>& values,
                                          std::vector<Variant>& held) {
    checkValues(compared, expected);
    checkValues(item, values);
    std::vector<SubscriptionId> touched;
    {
        std::lock_guard lock(state_->mutex);
        held.clear();
        std::vector<Variant> now;
        for (const CellRange& r : compared.ranges) {
            held.push_back(state_->array(compared.topic, r));
            const auto& cells = held.back().array().items;
            now.insert(now.end(), cells.begin(), cells.end());
        }
        if (now != expected) return false;
        touched = apply(item, values);
    }
    notify(touched);
    return true;
}

void ControllerTable::setCells(const std::string& item, const std::vector<Variant>& values) {
    setCells(parseItem(item), values);
}

ControllerTable::SubscriptionId ControllerTable::subscribe(const ItemString& item,
                                                           std::function<void()> notifyFn) {
    SubscriptionId id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->subscriptions[id] = {item, std::move(notifyFn)};
    }
    notify({id});
    return id;
}

void ControllerTable::unsubscribe(SubscriptionId id) {
    std::lock_guard lock(state_->mutex);
    state_->subscriptions.erase(id);
}

void ControllerTable::setWriteHook(AtomicHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->hook = std::move(hook);
}

void ControllerTable::setFileOps(std::shared_ptr<FileOps> ops) {
    std::lock_guard lock(state_->mutex);
    state_->ops = std::move(ops);
}

// Each job looks its subscription up when it runs: one ended in the meantime,
// or a table gone, gets nothing.
void ControllerTable::notify(const std::vector<SubscriptionId>& ids) {
    std::weak_ptr<State> weak = state_;
    for (SubscriptionId id : ids) {
        post_([weak, id] {
            auto state = weak.lock();
            if (!state) return;
            std::function<void()> fn;
            {
                std::lock_guard lock(state->mutex);
                auto it = state->subscriptions.find(id);
                if (it == state->subscriptions.end()) return;
                fn = it->second.notify;
            }
            fn();
        });
    }
}

}  // namespace corvel::dataserver
