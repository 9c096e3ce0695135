#include "host/station/panelname.h"

#include <sys/random.h>

#include <stdexcept>

namespace corvel::host {

namespace {

// Compared in constant time: the answer time tells nothing of a token's beginning.
// Our own, so that a panel named by its token needs nothing of the crypto library,
// which the station loads only with its first use.
bool sameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (size_t k = 0; k < a.size(); ++k) differ |= static_cast<unsigned char>(a[k] ^ b[k]);
    return differ == 0;
}

}  // namespace

bool names(const PanelName& name, const PanelIssue& issue) {
    if (name.by == PanelName::By::Nothing) return false;
    if (name.by == PanelName::By::Cookie && (!issue.cookie || name.address != issue.address)) return false;
    return sameToken(name.token, issue.token);
}

// 192 random bits as hex, from the kernel's generator: the crypto library's would
// load all of its providers with the first panel, long before a login needs them.
std::string newPanelToken() {
    unsigned char bytes[24];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw std::runtime_error("no random bytes for a panel token");
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace corvel::host
