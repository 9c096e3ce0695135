// The widget kit as browsers see it: every control with its properties as
// JSON, and after each event only the properties whose shown value changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/widget.h"

namespace corvel::host {

class ScreenView {
public:
    // What the view shows in place of a property's stored value.
    struct Resolvers {
        std::function<std::string(const std::string& textKey)> text;  // label texts
        std::function<std::string(int textNumber, int key)> footerText;
        std::function<std::string(const std::string& picture)> pictureUrl;  // "" for none
        std::function<nlohmann::json()> headerProps;  // added to the header bar
    };

    explicit ScreenView(Resolvers r) : r_(std::move(r)) {}

    // {"name", "index", "kind", "props"} of one control.
    nlohmann::json control(const Widget& w) const;
    nlohmann::json props(const Widget& w) const;

    // Every control of the screen; what it returns counts as sent.
    nlohmann::json controls(const Screen& screen);
    // The controls whose shown properties differ from what was sent, each with
    // the changed properties only; all controls are compared when `everything`
    // (a language change re-resolves texts no widget wrote). Takes the screen's changes.
    nlohmann::json changes(Screen& screen, bool everything);

    // The whole screen as GET /api/screen serves it: built by build() once per change
    // and kept, as text, until changes() finds a control changed, everything is
    // compared, controls() is sent again or screenChanged() is called. The header's
    // own properties (language, machine) are compared on every call.
    std::shared_ptr<const std::string> served(const std::function<nlohmann::json()>& build);
    // The same led by the fields of a JSON object (the panel's own keys): kept while the
    // screen and the keys stay as they are, so that an unchanged answer is not put
    // together again.
    std::shared_ptr<const std::string> servedWith(const nlohmann::json& keys,
                                                  const std::function<nlohmann::json()>& build);
    // Something the screen shows beside the controls changed (the dialogs).
    void screenChanged() { served_.reset(); }
    // Counts the times the controls as sent changed (by changes() or controls()).
    uint64_t controlsVersion() const { return controlsVersion_; }

private:
    nlohmann::json footerKeys(const Widget& w) const;
    Resolvers r_;
    std::map<const Widget*, nlohmann::json> sent_;
    std::shared_ptr<const std::string> served_;
    nlohmann::json servedHeader_;
    uint64_t controlsVersion_ = 0;
    struct Answer {
        nlohmann::json keys;
        std::shared_ptr<const std::string> screen;  // the served text it was made of
        std::shared_ptr<const std::string> text;
    };
    Answer answer_;
};

}  // namespace corvel::host
