// The panel set: every live panel by its number, the local one (the panel of
// requests that name none) and the tokens that name them in requests. It owns
// the panels; the station decides when one is made and when it ends.
// UI thread only (the station checks its callers).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/station/panel.h"

namespace corvel::host {

class PanelSet {
    using Map = std::map<int, std::unique_ptr<Panel>>;

public:
    using Make = std::function<std::unique_ptr<Panel>(int number, std::string token)>;

    // A new panel, numbered after the last one and named by a new random token
    // (192 bits); throws std::runtime_error when the system gives no random bytes.
    Panel& add(const Make& make);
    // Takes the panel out of the set and ends it; it is gone afterwards.
    void remove(Panel& panel);

    // The panel the token names (compared in constant time), nullptr for none.
    Panel* byToken(const std::string& token);
    Panel* byNumber(int number);
    Panel* local() const { return local_; }
    void setLocal(Panel& panel) { local_ = &panel; }
    size_t size() const { return panels_.size(); }

    // The panels in the order of their numbers; none may be added or removed meanwhile.
    class iterator {
    public:
        explicit iterator(Map::iterator it) : it_(it) {}
        Panel& operator*() const { return *it_->second; }
        iterator& operator++() {
            ++it_;
            return *this;
        }
        bool operator!=(const iterator& other) const { return it_ != other.it_; }

    private:
        Map::iterator it_;
    };
    iterator begin() { return iterator(panels_.begin()); }
    iterator end() { return iterator(panels_.end()); }

private:
    Map panels_;
    Panel* local_ = nullptr;
    int nextNumber_ = 1;
};

}  // namespace corvel::host
