#include "host/station/panel_set.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace corvel::host {

namespace {

// 192 random bits as hex.
std::string newToken() {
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

// Compared in constant time: the answer time tells nothing of a token's beginning.
bool sameToken(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Panel& PanelSet::add(const Make& make) {
    int number = nextNumber_++;
    auto panel = make(number, newToken());
    Panel& p = *panel;
    panels_[number] = std::move(panel);
    return p;
}

void PanelSet::remove(Panel& panel) {
    if (&panel == local_) local_ = nullptr;
    panels_.erase(panel.number);
}

Panel* PanelSet::byToken(const std::string& token) {
    for (auto& [number, panel] : panels_)
        if (sameToken(panel->token, token)) return panel.get();
    return nullptr;
}

Panel* PanelSet::byNumber(int number) {
    auto it = panels_.find(number);
    return it == panels_.end() ? nullptr : it->second.get();
}

}  // namespace corvel::host
