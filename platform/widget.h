// The retained widget kit: every control is a property store. Each write is
// counted (and recorded while a test asks for it), each change of value is
// remembered until the host takes it, and any property can be told to fail.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/services.h"
#include "platform/variant.h"

namespace corvel {

// Properties of the kit's controls. The names are those of the host's screen
// contract (camelCase of the role).
enum class Prop : uint8_t {
    Text,          // label text (28)
    TextKey,       // text key a label resolves itself ("@Corvel.0")
    ForeColor,     // label text colour (19)
    BackColor,     // label background (17), key BackColor (-501), shape fill
    Picture,       // key picture (40), component background; the loaded file's name
    Visible,
    Enabled,
    Left,
    Top,
    Width,
    Height,
    FontClass,     // "LSU16"
    FontSize,      // points
    Alignment,     // 0..5
    SizeMode,      // label member 4
    Interval,      // timer
    Focus,         // written when the control is given the input focus
    // input variable Pseudo
    VariableName,  // 7
    Value,         // 8
    UpperLimit,    // 21
    LowerLimit,    // 22
    // companion controls
    Active,          // active flag of input mask and parameter input
    EditedVariable,  // name of the control the input edits
    LimitsMode,      // parameter input 0x68030000
    ParamName1,      // 0x68030002
    ParamName2,      // 0x68030003
    RequiredLevel,   // 0x68030004
    AbsUpperLimit,   // 0x68030007
    AbsLowerLimit,   // 0x68030008
    // footer keys, with the key number as sub-index
    KeyEnabled,     // 0x68030004
    KeyTextNumber,  // 0x68030005
    KeyColour,      // 0x68030006 (write) / 0x68030008 (read)
    KeyPicture,     // 0x68030007
    Count
};

// camelCase name of a property as the screen contract spells it.
const char* propName(Prop p);
std::optional<Prop> propFromName(const std::string& name);

// Kinds of control, as the screen contract names them.
namespace kind {
inline constexpr const char* Label = "label";                // VWSIndex
inline constexpr const char* Key = "key";                    // VWSKey
inline constexpr const char* VariableInput = "variableInput";  // VWSVarIn
inline constexpr const char* LanguageSelector = "languageSelector";
inline constexpr const char* InputMask = "inputMask";
inline constexpr const char* ParameterInput = "parameterInput";
inline constexpr const char* Footer = "footer";
inline constexpr const char* Header = "header";
inline constexpr const char* Shape = "shape";
inline constexpr const char* Timer = "timer";
inline constexpr const char* UserControl = "userControl";
}  // namespace kind

class Screen;

// A property of a control: the property and, for footer keys, the key number.
struct PropKey {
    Prop prop;
    int sub;  // footer key number, else 0
    auto operator<=>(const PropKey&) const = default;
};

// The properties a control holds, in the order of their keys: a sorted array,
// which a control's dozen properties fill more densely and find faster than a tree.
// Which properties of sub-index 0 it holds is also kept in a mask: a read of one it
// does not hold touches no entry, and while it holds none of another sub-index the
// entry's place follows from the mask alone. A plant's instances do not fit into the
// caches, and every line a read walks through is a wait for memory.
class PropertyStore {
public:
    using value_type = std::pair<PropKey, Variant>;
    using const_iterator = std::vector<value_type>::const_iterator;
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    const_iterator find(const PropKey& k) const {
        if (k.sub == 0) {
            const uint64_t bit = bitOf(k.prop);
            if ((mask_ & bit) == 0) return items_.end();
            if ((mask_ & withSub) == 0) return items_.begin() + countBits(mask_ & (bit - 1));
        } else if ((mask_ & withSub) == 0) {
            return items_.end();
        }
        auto it = lowerBound(k);
        return it != items_.end() && it->first == k ? it : items_.end();
    }
    size_t count(const PropKey& k) const { return find(k) == end() ? 0 : 1; }
    const Variant* get(const PropKey& k) const {
        auto it = find(k);
        return it == end() ? nullptr : &it->second;
    }
    // The same for a property of sub-index 0, the common read.
    const Variant* get(Prop p) const {
        const uint64_t bit = bitOf(p);
        if ((mask_ & bit) == 0) return nullptr;
        if ((mask_ & withSub) != 0) return get(PropKey{p, 0});
        return &items_[static_cast<size_t>(countBits(mask_ & (bit - 1)))].second;
    }
    Variant* get(const PropKey& k) { return const_cast<Variant*>(std::as_const(*this).get(k)); }
    // The stored value of the key, created Empty when there is none.
    Variant& operator[](const PropKey& k) {
        auto it = lowerBound(k);
        if (it == items_.end() || !(it->first == k)) {
            it = items_.emplace(it, std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple());
            noteKey(k, true);
        }
        return items_[static_cast<size_t>(it - items_.begin())].second;
    }
    void erase(const PropKey& k) {
        if (auto it = find(k); it != items_.end()) {
            items_.erase(it);
            noteKey(k, false);
        }
    }
    bool empty() const { return items_.empty(); }
    const value_type* data() const { return items_.data(); }
    bool operator==(const PropertyStore& o) const { return items_ == o.items_; }
    const_iterator lowerBound(const PropKey& k) const {
        auto it = items_.begin();
        // A linear walk: the arrays are short, and the compare is two small integers.
        while (it != items_.end() &&
               (it->first.prop < k.prop || (it->first.prop == k.prop && it->first.sub < k.sub)))
            ++it;
        return it;
    }

private:
    static uint64_t bitOf(Prop p) { return uint64_t{1} << static_cast<unsigned>(p); }
    // std::popcount is a call into the compiler's library at the x86-64 baseline, which
    // has no instruction for it; every read of a property counts bits once.
    static constexpr int countBits(uint64_t x) {
        x = x - ((x >> 1) & 0x5555555555555555u);
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<int>((x * 0x0101010101010101u) >> 56);
    }
    static constexpr uint64_t withSub = uint64_t{1} << 63;  // an entry of another sub-index is held
    void noteKey(const PropKey& k, bool added) {
        if (k.sub == 0) {
            mask_ = added ? mask_ | bitOf(k.prop) : mask_ & ~bitOf(k.prop);
            return;
        }
        const bool any = added || std::any_of(items_.begin(), items_.end(),
                                              [](const value_type& e) { return e.first.sub != 0; });
        mask_ = any ? mask_ | withSub : mask_ & ~withSub;
    }
    // The properties of sub-index 0 held (bit = property), and withSub.
    uint64_t mask_ = 0;
    std::vector<value_type> items_;
};

// What a control holds, as one sorted sequence: its own values over the shared
// design-time ones. Iterators of two views of the same control compare alike.
class PropertyView {
public:
    using value_type = PropertyStore::value_type;
    class const_iterator {
    public:
        const_iterator() = default;
        const_iterator(PropertyStore::const_iterator own, PropertyStore::const_iterator ownEnd,
                       PropertyStore::const_iterator design, PropertyStore::const_iterator designEnd)
            : own_(own), ownEnd_(ownEnd), design_(design), designEnd_(designEnd) {}
        const value_type& operator*() const { return ownFirst() ? *own_ : *design_; }
        const value_type* operator->() const { return &**this; }
        const_iterator& operator++() {
            if (ownFirst()) {
                if (design_ != designEnd_ && design_->first == own_->first) ++design_;
                ++own_;
            } else {
                ++design_;
            }
            return *this;
        }
        bool operator==(const const_iterator& o) const { return own_ == o.own_ && design_ == o.design_; }

    private:
        bool ownFirst() const {
            if (own_ == ownEnd_) return false;
            if (design_ == designEnd_) return true;
            return !(design_->first < own_->first);
        }
        PropertyStore::const_iterator own_, ownEnd_, design_, designEnd_;
    };

    PropertyView(const PropertyStore& own, const PropertyStore& design) : own_(own), design_(design) {}
    const_iterator begin() const { return at(own_.begin(), design_.begin()); }
    const_iterator end() const { return at(own_.end(), design_.end()); }
    const_iterator find(const PropKey& k) const {
        if (own_.find(k) == own_.end() && design_.find(k) == design_.end()) return end();
        return at(own_.lowerBound(k), design_.lowerBound(k));
    }
    size_t count(const PropKey& k) const { return find(k) == end() ? 0 : 1; }
    size_t size() const {
        size_t n = 0;
        for (auto it = begin(); it != end(); ++it) ++n;
        return n;
    }

private:
    const_iterator at(PropertyStore::const_iterator own, PropertyStore::const_iterator design) const {
        return {own, own_.end(), design, design_.end()};
    }
    const PropertyStore& own_;
    const PropertyStore& design_;
};

class alignas(64) Widget {
public:
    enum class Access { Read, Write };
    using PropKey = corvel::PropKey;

    Widget(Screen& screen, std::string kind, std::string name, int index);

    const std::string& kind() const { return *kind_; }
    const std::string& name() const { return name_; }
    int index() const { return index_; }
    // The kit's type name as the component tells kinds apart ("VWSIndex" for labels).
    std::string typeName() const;

    // Reads a property; one never set reads as Empty. Throws an injected failure.
    Variant get(Prop p, int sub = 0) const;
    // The same without a copy, for a read that only looks: the reference holds until
    // the widget's next write. Inline: a tick reads some two hundred properties.
    const Variant& peek(Prop p, int sub = 0) const {
        if (failures_ || sub != 0) return peekAny(p, sub);
        if (const Variant* v = props_.get(p)) return *v;
        if (const Variant* v = design_->get(p)) return *v;
        return noValue;
    }
    // Writes a property: counted, journaled, and marked changed when the value differs.
    void set(Prop p, const Variant& v, int sub = 0);
    // Design-time value: not counted and not a change.
    void init(Prop p, const Variant& v, int sub = 0);
    // Hands the design-time values to a store shared with every control of the same
    // design (kind, name, index and values), as the screen does once it is built.
    void shareDesign();
    bool has(Prop p, int sub = 0) const;
    PropertyView properties() const { return {props_, *design_}; }
    // A number that changes whenever one of the control's values does, for what is worked
    // out from them and kept; 0 while a failure is set up, where every read must be made.
    uint32_t revision() const { return failures_ ? 0 : revision_; }

    // Typed access for the component's common cases.
    std::string text() const { return peek(Prop::Text).toString(); }
    void setText(const std::string& s) { setString(Prop::Text, s); }
    // set() of a text: a text equal to the stored one is not copied again.
    void setString(Prop p, const std::string& s, int sub = 0);
    int32_t backColor() const { return peek(Prop::BackColor).toInt32(); }
    void setBackColor(int32_t c) { set(Prop::BackColor, Variant(c)); }
    int32_t foreColor() const { return peek(Prop::ForeColor).toInt32(); }
    void setForeColor(int32_t c) { set(Prop::ForeColor, Variant(c)); }
    bool visible() const { return peek(Prop::Visible).toBool(); }
    void setVisible(bool b) { set(Prop::Visible, Variant(b)); }
    bool enabled() const { return peek(Prop::Enabled).toBool(); }
    void setEnabled(bool b) { set(Prop::Enabled, Variant(b)); }
    double left() const { return peek(Prop::Left).toDouble(); }
    double top() const { return peek(Prop::Top).toDouble(); }
    double width() const { return peek(Prop::Width).toDouble(); }
    double height() const { return peek(Prop::Height).toDouble(); }
    void setLeft(double v) { set(Prop::Left, Variant(v)); }
    void setTop(double v) { set(Prop::Top, Variant(v)); }
    void setWidth(double v) { set(Prop::Width, Variant(v)); }
    void setHeight(double v) { set(Prop::Height, Variant(v)); }
    void setFocus() { set(Prop::Focus, Variant(true)); }

    // Failure injection: the property (any sub-index when sub is -1) fails with the error.
    void failOn(Prop p, Access a, PlatformError e, int sub = -1);
    void clearFailures() {
        failures_.reset();
        noteFailures();
    }

private:
    friend class Screen;
    void checkFailure(Prop p, int sub, Access a) const;
    const Variant& peekAny(Prop p, int sub) const;
    // Stores a value that differs from the stored one.
    void put(Prop p, Variant v, int sub);
    // A value of property p of the control changed.
    void noteChange(Prop p);
    // A failure was set up or cleared.
    void noteFailures();

    const Variant* stored(const PropKey& k) const {
        if (const Variant* v = props_.get(k)) return v;
        return design_->get(k);
    }
    static inline const Variant noValue{};  // what a property never set reads as
    struct Failure {
        Prop prop;
        int sub;
        Access access;
        PlatformError error;
    };

    // What every read touches comes first and together, in one line of the cache: a
    // plant's instances do not fit into the caches, and each line a read needs is a wait.
    // Values written or changed at run time; the design-time values, once the screen
    // is built, sit in a store that every instance of the same design shares.
    PropertyStore props_;
    const PropertyStore* design_;
    std::unique_ptr<std::vector<Failure>> failures_;  // none until a test asks for one
    // Seldom needed: what holds the shared store, what the control is.
    std::shared_ptr<const PropertyStore> designOwner_;
    Screen& screen_;
    const std::string* kind_;  // one string per kind, shared by all controls
    std::string name_;
    int index_;
    uint32_t revision_ = 1;  // never 0
    // Properties of sub-index 0 among the screen's changes (bit = property).
    uint64_t changedMask_ = 0;
};

// All controls of one component instance, with the write counter, the optional
// write journal and the set of changed properties the host sends to browsers.
class Screen {
public:
    struct Write {
        const Widget* widget;
        Prop prop;
        int sub;
        Variant value;
    };
    struct Change {
        Widget* widget;
        Prop prop;
        int sub;
    };

    Widget& add(std::string kind, std::string name, int index = 0);
    // The controls are built: their design-time values go to shared stores.
    void shareDesign();
    // Asks for every control's values at once, before a pass that reads most of them.
    void warm() const;
    // Throws PlatformError 9 for an unknown name or index.
    Widget& find(const std::string& name, int index = 0);
    Widget* tryFind(const std::string& name, int index = 0);
    const std::deque<Widget>& widgets() const { return widgets_; }
    std::deque<Widget>& widgets() { return widgets_; }

    // A number that changes whenever property p of one of the controls changes its value,
    // or a failure is set up or cleared on one: while it stands, every read of p gives
    // what it gave.
    uint64_t revision(Prop p) const { return changes_[static_cast<size_t>(p)] + failureChanges_; }
    // Number of property writes since the last reset.
    uint64_t writeCount() const { return writeCount_; }
    void resetWriteCount() { writeCount_ = 0; }
    // Recording keeps every write in the journal (tests); off by default.
    void setRecording(bool on) { recording_ = on; }
    const std::vector<Write>& journal() const { return journal_; }
    void clearJournal() { journal_.clear(); }
    // Properties whose value changed since the last call, in order of first change.
    std::vector<Change> takeChanges();
    bool hasChanges() const { return !changed_.empty(); }
    // Called after every write (the host's timer listens for Enabled and Interval).
    void setWriteObserver(std::function<void(Widget&, Prop, int, const Variant&)> f) {
        observer_ = std::move(f);
    }

private:
    friend class Widget;
    void noteWrite(Widget& w, Prop p, int sub, const Variant& v, bool changed);

    std::deque<Widget> widgets_;
    std::vector<Widget*> byName_;  // by name and index
    std::array<uint64_t, static_cast<size_t>(Prop::Count)> changes_{};  // per property
    uint64_t failureChanges_ = 0;
    uint64_t writeCount_ = 0;
    bool recording_ = false;
    std::vector<Write> journal_;
    std::vector<Change> changed_;
    // Changes with a sub-index (footer keys); the others are marked in their widget.
    std::map<std::pair<const Widget*, Widget::PropKey>, bool> changedSet_;
    std::function<void(Widget&, Prop, int, const Variant&)> observer_;
};

inline void Widget::noteChange(Prop p) {
    revision_ = revision_ == UINT32_MAX ? 1 : revision_ + 1;
    ++screen_.changes_[static_cast<size_t>(p)];
}

inline void Widget::noteFailures() {
    revision_ = revision_ == UINT32_MAX ? 1 : revision_ + 1;
    ++screen_.failureChanges_;
}

// Assigns a picture loaded by LadeBild to a control; none clears the picture.
inline void assignPicture(Widget& w, const PicturePtr& p, Prop prop = Prop::Picture) {
    static const std::string none;
    w.setString(prop, p ? p->path : none);
}

}  // namespace corvel
