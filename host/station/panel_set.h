// The panel set: every live panel by its number, the local one (the panel of
// requests that name none), and the panel a request's name (panelname.h)
// answers to. It owns the panels; the station decides when one is made and
// when it ends.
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
    using Make = std::function<std::unique_ptr<Panel>(int number)>;

    // A new panel, numbered after the last one.
    Panel& add(const Make& make);
    // Takes the panel out of the set and ends it; it is gone afterwards.
    void remove(Panel& panel);

    // The panel that answers to the name (Panel::answersTo), nullptr for none; a name
    // of nothing is no panel's here (the station takes it for the local one).
    Panel* byName(const PanelName& name);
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
