#include "host/station/panelname.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace corvel::host {

bool names(const PanelName& name, const PanelIssue& issue) {
    if (name.by == PanelName::By::Nothing) return false;
    if (name.by == PanelName::By::Cookie && (!issue.cookie || name.address != issue.address)) return false;
    const std::string& a = name.token;
    const std::string& b = issue.token;
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string newPanelToken() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a panel token");
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace corvel::host
