// How a request names its panel, and the rule a panel answers by. Programs name
// theirs by the X-Corvel-Panel header; the station's page by the cookie the
// station set for that browser; a request with neither acts on the local panel.
// A cookie is a browser's and a browser may be made to carry one it was never
// given (a page on another port of the same host can set cookies for it), so a
// cookie token counts only for a panel the station issued in a cookie, to the
// address it came from; a token issued to a program never counts as a cookie.
#pragma once

#include <string>

namespace corvel::host {

struct PanelName {
    enum class By { Nothing, Header, Cookie };
    By by = By::Nothing;
    std::string token;
    std::string address;  // of the peer
};

// Who a panel was issued to: its token, and whether it went out in a browser's
// cookie, to which address.
struct PanelIssue {
    std::string token;
    bool cookie = false;
    std::string address;
};

// The name is the panel's (the token compared in constant time, so the answer time
// tells nothing of a token's beginning). A name of Nothing is no panel's here.
bool names(const PanelName& name, const PanelIssue& issue);

// 192 random bits as hex: a new panel token.
std::string newPanelToken();

}  // namespace corvel::host
