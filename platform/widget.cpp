#include "platform/widget.h"

#include <array>

namespace corvel {

namespace {
constexpr std::array<const char*, static_cast<size_t>(Prop::Count)> propNames = {
    "text",          "textKey",       "foreColor",     "backColor",  "picture",    "visible",
    "enabled",       "left",          "top",           "width",      "height",     "fontClass",
    "fontSize",      "alignment",     "sizeMode",      "interval",   "focus",      "variableName",
    "value",         "upperLimit",    "lowerLimit",    "active",     "editedVariable",
    "limitsMode",    "paramName1",    "paramName2",    "requiredLevel", "absUpperLimit",
    "absLowerLimit", "keyEnabled",    "keyTextNumber", "keyColour",  "keyPicture"};
static_assert(static_cast<size_t>(Prop::Count) <= 64, "a widget marks its changes in 64 bits");

}  // namespace

const char* propName(Prop p) { return propNames[static_cast<size_t>(p)]; }

std::optional<Prop> propFromName(const std::string& name) {
    for (size_t i = 0; i < propNames.size(); ++i)
        if (name == propNames[i]) return static_cast<Prop>(i);
    return std::nullopt;
}

Widget::Widget(Screen& screen, std::string kind, std::string name, int index)
    : screen_(screen), kind_(std::move(kind)), name_(std::move(name)), index_(index) {}

std::string Widget::typeName() const {
    if (kind_ == kind::Label) return "VWSIndex";
    if (kind_ == kind::Key) return "VWSKey";
    if (kind_ == kind::VariableInput) return "VWSVarIn";
    if (kind_ == kind::LanguageSelector) return "VWSLangSelect";
    if (kind_ == kind::InputMask) return "Eingabemaske";
    if (kind_ == kind::ParameterInput) return "IniEingabe";
    if (kind_ == kind::Footer) return "Fußzeile";
    if (kind_ == kind::Header) return "Header";
    if (kind_ == kind::Shape) return "Shape";
    if (kind_ == kind::Timer) return "Timer";
    return "UserControl";
}

void Widget::checkFailure(Prop p, int sub, Access a) const {
    for (const auto& f : failures_)
        if (f.prop == p && f.access == a && (f.sub == -1 || f.sub == sub)) throw f.error;
}

Variant Widget::get(Prop p, int sub) const {
    checkFailure(p, sub, Access::Read);
    const Variant* v = props_.get({p, sub});
    return v ? *v : Variant();
}

const Variant& Widget::peek(Prop p, int sub) const {
    static const Variant empty;
    checkFailure(p, sub, Access::Read);
    const Variant* v = props_.get({p, sub});
    return v ? *v : empty;
}

void Widget::set(Prop p, const Variant& v, int sub) {
    checkFailure(p, sub, Access::Write);
    // v may be a value of this very store, which a new entry can move: from here on
    // the stored value (equal to v) is the one passed on.
    bool changed;
    Variant* stored = props_.get({p, sub});
    if (stored) {
        changed = !(*stored == v);
        if (changed) *stored = v;
    } else {
        Variant copy = v;
        stored = &props_[{p, sub}];
        *stored = std::move(copy);
        changed = true;
    }
    screen_.noteWrite(*this, p, sub, *stored, changed);
}

void Widget::setString(Prop p, const std::string& s, int sub) {
    checkFailure(p, sub, Access::Write);
    if (const Variant* v = props_.get({p, sub})) {
        if (const std::string* now = v->stringIf(); now && *now == s) {
            screen_.noteWrite(*this, p, sub, *v, false);
            return;
        }
    }
    set(p, Variant(s), sub);
}

void Widget::init(Prop p, const Variant& v, int sub) {
    Variant copy = v;
    props_[{p, sub}] = std::move(copy);
}

bool Widget::has(Prop p, int sub) const { return props_.count({p, sub}) != 0; }

void Widget::failOn(Prop p, Access a, PlatformError e, int sub) {
    failures_.push_back({p, sub, a, std::move(e)});
}

Widget& Screen::add(std::string kind, std::string name, int index) {
    widgets_.emplace_back(*this, std::move(kind), name, index);
    byName_[{name, index}] = &widgets_.back();
    return widgets_.back();
}

Widget* Screen::tryFind(const std::string& name, int index) {
    auto it = byName_.find({name, index});
    return it == byName_.end() ? nullptr : it->second;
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
