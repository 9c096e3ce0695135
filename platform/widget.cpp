#include "platform/widget.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <tuple>

namespace corvel {

namespace {
constexpr std::array<const char*, static_cast<size_t>(Prop::Count)> propNames = {
    "text",          "textKey",       "foreColor",     "backColor",  "picture",    "visible",
    "enabled",       "left",          "top",           "width",      "height",     "fontClass",
    "fontSize",      "alignment",     "sizeMode",      "interval",   "focus",      "variableName",
    "value",         "upperLimit",    "lowerLimit",    "active",     "editedVariable",
    "limitsMode",    "paramName1",    "paramName2",    "requiredLevel", "absUpperLimit",
    "absLowerLimit", "keyEnabled",    "keyTextNumber", "keyColour",  "keyPicture"};
static_assert(static_cast<size_t>(Prop::Count) <= 63,
              "a widget marks its changes, and its store what it holds, in 64 bits");

}  // namespace

const char* propName(Prop p) { return propNames[static_cast<size_t>(p)]; }

std::optional<Prop> propFromName(const std::string& name) {
    for (size_t i = 0; i < propNames.size(); ++i)
        if (name == propNames[i]) return static_cast<Prop>(i);
    return std::nullopt;
}

namespace {
const std::shared_ptr<const PropertyStore>& noDesign() {
    static const auto none = std::make_shared<const PropertyStore>();
    return none;
}

// Design-time stores by control, each kept while an instance uses it.
struct DesignStores {
    std::mutex mutex;
    std::map<std::string, std::vector<std::weak_ptr<const PropertyStore>>> byControl;
};
DesignStores& designStores() {
    static DesignStores stores;
    return stores;
}

// Controls are of a dozen kinds: each kind's name is kept once.
const std::string* kindNamed(std::string kind) {
    static std::mutex mutex;
    static std::set<std::string> kinds;
    std::lock_guard lock(mutex);
    return &*kinds.insert(std::move(kind)).first;
}
}  // namespace

Widget::Widget(Screen& screen, std::string kind, std::string name, int index)
    : design_(noDesign().get()), designOwner_(noDesign()), screen_(screen),
      kind_(kindNamed(std::move(kind))), name_(std::move(name)), index_(index) {}

void Widget::shareDesign() {
    if (props_.empty() || designOwner_ != noDesign()) return;
    DesignStores& stores = designStores();
    std::string key = *kind_;
    key += '\0';
    key += name_;
    key += '\0';
    key += std::to_string(index_);
    std::lock_guard lock(stores.mutex);
    auto& list = stores.byControl[key];
    std::erase_if(list, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : list) {
        if (auto shared = weak.lock(); shared && *shared == props_) {
            design_ = shared.get();
            designOwner_ = std::move(shared);
            props_ = PropertyStore();
            return;
        }
    }
    auto shared = std::make_shared<const PropertyStore>(std::move(props_));
    props_ = PropertyStore();
    list.push_back(shared);
    design_ = shared.get();
    designOwner_ = std::move(shared);
}

std::string Widget::typeName() const {
    if (*kind_ == kind::Label) return "VWSIndex";
    if (*kind_ == kind::Key) return "VWSKey";
    if (*kind_ == kind::VariableInput) return "VWSVarIn";
    if (*kind_ == kind::LanguageSelector) return "VWSLangSelect";
    if (*kind_ == kind::InputMask) return "Eingabemaske";
    if (*kind_ == kind::ParameterInput) return "IniEingabe";
    if (*kind_ == kind::Footer) return "Fußzeile";
    if (*kind_ == kind::Header) return "Header";
    if (*kind_ == kind::Shape) return "Shape";
    if (*kind_ == kind::Timer) return "Timer";
    return "UserControl";
}

void Widget::checkFailure(Prop p, int sub, Access a) const {
    if (!failures_) return;
    for (const auto& f : *failures_)
        if (f.prop == p && f.access == a && (f.sub == -1 || f.sub == sub)) throw f.error;
}

Variant Widget::get(Prop p, int sub) const {
    checkFailure(p, sub, Access::Read);
    const Variant* v = stored({p, sub});
    return v ? *v : Variant();
}

const Variant& Widget::peekAny(Prop p, int sub) const {
    checkFailure(p, sub, Access::Read);
    const Variant* v = stored({p, sub});
    return v ? *v : noValue;
}

void Widget::set(Prop p, const Variant& v, int sub) {
    checkFailure(p, sub, Access::Write);
    if (const Variant* now = stored({p, sub}); now && *now == v)
        return screen_.noteWrite(*this, p, sub, *now, false);
    // v may be a value of this very store, which a new entry can move: a copy goes in.
    put(p, Variant(v), sub);
}

void Widget::setString(Prop p, const std::string& s, int sub) {
    checkFailure(p, sub, Access::Write);
    const Variant* v = stored({p, sub});
    if (const std::string* now = v ? v->stringIf() : nullptr) {
        if (*now == s) return screen_.noteWrite(*this, p, sub, *v, false);
        return put(p, Variant(s), sub);  // another text
    }
    set(p, Variant(s), sub);
}

// Only a value other than the design-time one needs a place of its own.
void Widget::put(Prop p, Variant v, int sub) {
    noteChange(p);
    const PropKey key{p, sub};
    if (const Variant* design = design_->get(key); design && *design == v) {
        props_.erase(key);
        return screen_.noteWrite(*this, p, sub, *design, true);
    }
    Variant& own = props_[key];
    own = std::move(v);
    screen_.noteWrite(*this, p, sub, own, true);
}

void Widget::init(Prop p, const Variant& v, int sub) {
    Variant copy = v;
    props_[{p, sub}] = std::move(copy);
    noteChange(p);
}

bool Widget::has(Prop p, int sub) const { return stored({p, sub}) != nullptr; }

void Widget::failOn(Prop p, Access a, PlatformError e, int sub) {
    if (!failures_) failures_ = std::make_unique<std::vector<Failure>>();
    failures_->push_back({p, sub, a, std::move(e)});
    noteFailures();
}

Widget& Screen::add(std::string kind, std::string name, int index) {
    widgets_.emplace_back(*this, std::move(kind), name, index);
    Widget* w = &widgets_.back();
    auto at = std::lower_bound(byName_.begin(), byName_.end(), w, [](const Widget* a, const Widget* b) {
        return std::tie(a->name(), a->index_) < std::tie(b->name(), b->index_);
    });
    if (at != byName_.end() && (*at)->name() == name && (*at)->index() == index)
        *at = w;  // a second control of that name and index is the one found
    else
        byName_.insert(at, w);
    return widgets_.back();
}

void Screen::shareDesign() {
    for (auto& w : widgets_) w.shareDesign();
}

// A plant's instances do not fit into the caches: read one by one, each control's
// values would be a wait for memory in turn; asked for together, the waits overlap.
// The controls themselves lie in order, which the processor follows by itself.
void Screen::warm() const {
    for (const Widget& w : widgets_) {
        const auto begin = reinterpret_cast<uintptr_t>(w.props_.data());
        const auto end = reinterpret_cast<uintptr_t>(w.props_.data() + w.props_.size());
        for (uintptr_t line = begin & ~uintptr_t{63}; line < end; line += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
}

Widget* Screen::tryFind(const std::string& name, int index) {
    auto it = std::lower_bound(byName_.begin(), byName_.end(), std::tie(name, index),
                               [](const Widget* a, const std::tuple<const std::string&, int&>& k) {
                                   return std::tie(a->name(), a->index_) < k;
                               });
    return it != byName_.end() && (*it)->name() == name && (*it)->index() == index ? *it : nullptr;
}

Widget& Screen::find(const std::string& name, int index) {
    if (auto* w = tryFind(name, index)) return *w;
    throw PlatformError(err::SubscriptOutOfRange,
                        "No control " + name + "(" + std::to_string(index) + ")");
}

void Screen::noteWrite(Widget& w, Prop p, int sub, const Variant& v, bool changed) {
    ++writeCount_;
    if (recording_) journal_.push_back({&w, p, sub, v});
    if (changed) {
        bool first;
        if (sub == 0) {
            const uint64_t bit = uint64_t{1} << static_cast<unsigned>(p);
            first = (w.changedMask_ & bit) == 0;
            w.changedMask_ |= bit;
        } else {
            auto key = std::make_pair(static_cast<const Widget*>(&w), Widget::PropKey{p, sub});
            first = changedSet_.try_emplace(key, true).second;
        }
        if (first) changed_.push_back({&w, p, sub});
    }
    if (observer_) observer_(w, p, sub, v);
}

std::vector<Screen::Change> Screen::takeChanges() {
    std::vector<Change> out;
    out.swap(changed_);
    for (const Change& c : out) c.widget->changedMask_ = 0;
    changedSet_.clear();
    return out;
}

}  // namespace corvel
