#include "host/station/screenview.h"

#include <set>
#include <vector>

#include "host/station/jsonvalue.h"

namespace corvel::host {

using nlohmann::json;

namespace {
bool isKeyProp(Prop p) {
    return p == Prop::KeyEnabled || p == Prop::KeyTextNumber || p == Prop::KeyColour ||
           p == Prop::KeyPicture;
}

std::string stringOf(const Variant& v) {
    if (const auto* s = v.stringIf()) return *s;
    return v.isEmpty() ? std::string() : v.describe();
}
}  // namespace

json ScreenView::footerKeys(const Widget& w) const {
    std::map<int, json> keys;
    for (const auto& [key, value] : w.properties()) {
        if (!isKeyProp(key.prop)) continue;
        json& k = keys[key.sub];
        k["key"] = key.sub;
        switch (key.prop) {
            case Prop::KeyEnabled: k["enabled"] = toJson(value); break;
            case Prop::KeyColour: k["color"] = toJson(value); break;
            case Prop::KeyPicture: k["picture"] = r_.pictureUrl(stringOf(value)); break;
            case Prop::KeyTextNumber: {
                k["textNumber"] = toJson(value);
                int number = value.tryToInt32().value_or(0);
                k["text"] = number ? r_.footerText(number, key.sub) : "";
                break;
            }
            default: break;
        }
    }
    json list = json::array();
    for (auto& [number, k] : keys) list.push_back(std::move(k));
    return list;
}

json ScreenView::props(const Widget& w) const {
    json p = json::object();
    std::string textKey;
    if (auto it = w.properties().find({Prop::TextKey, 0}); it != w.properties().end())
        textKey = stringOf(it->second);
    bool hasKeys = false;
    for (const auto& [key, value] : w.properties()) {
        if (isKeyProp(key.prop)) {
            hasKeys = true;
            continue;
        }
        if (key.sub != 0) continue;
        const char* name = propName(key.prop);
        if (key.prop == Prop::Picture)
            p[name] = r_.pictureUrl(stringOf(value));
        else if (key.prop == Prop::Text && !textKey.empty())
            p[name] = r_.text(textKey);
        else
            p[name] = toJson(value);
    }
    if (hasKeys) p["keys"] = footerKeys(w);
    if (w.kind() == kind::Header && r_.headerProps) p.update(r_.headerProps());
    return p;
}

json ScreenView::control(const Widget& w) const {
    return {{"name", w.name()}, {"index", w.index()}, {"kind", w.kind()}, {"props", props(w)}};
}

json ScreenView::controls(const Screen& screen) {
    json list = json::array();
    sent_.clear();
    served_.reset();
    ++controlsVersion_;
    for (const auto& w : screen.widgets()) {
        json c = control(w);
        sent_[&w] = c["props"];
        list.push_back(std::move(c));
    }
    return list;
}

json ScreenView::changes(Screen& screen, bool everything) {
    std::vector<const Widget*> candidates;
    std::set<const Widget*> seen;
    for (const auto& c : screen.takeChanges())
        if (seen.insert(c.widget).second) candidates.push_back(c.widget);
    if (everything) {
        candidates.clear();
        for (const auto& w : screen.widgets()) candidates.push_back(&w);
    }
    json out = json::array();
    for (const Widget* w : candidates) {
        json now = props(*w);
        json& before = sent_[w];
        json changed = json::object();
        for (auto& [name, value] : now.items())
            if (!before.contains(name) || before[name] != value) changed[name] = value;
        if (changed.empty()) continue;
        before = std::move(now);
        out.push_back({{"name", w->name()}, {"index", w->index()}, {"props", std::move(changed)}});
    }
    if (everything || !out.empty()) served_.reset();
    if (!out.empty()) ++controlsVersion_;
    return out;
}

std::shared_ptr<const std::string> ScreenView::served(const std::function<json()>& build) {
    json header = r_.headerProps ? r_.headerProps() : json();
    if (served_ && header == servedHeader_) return served_;
    auto text = std::make_shared<const std::string>(
        build().dump(-1, ' ', false, json::error_handler_t::replace));
    served_ = text;
    servedHeader_ = std::move(header);
    return text;
}

std::shared_ptr<const std::string> ScreenView::servedWith(const json& keys, const std::function<json()>& build) {
    std::shared_ptr<const std::string> screen = served(build);
    if (answer_.text && answer_.screen == screen && answer_.keys == keys) return answer_.text;
    std::string text = dumpJson(keys);
    text.back() = ',';
    text.append(*screen, 1, std::string::npos);
    answer_ = {keys, std::move(screen), std::make_shared<const std::string>(std::move(text))};
    return answer_.text;
}

}  // namespace corvel::host
