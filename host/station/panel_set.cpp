#include "host/station/panel_set.h"

namespace corvel::host {

Panel& PanelSet::add(const Make& make) {
    int number = nextNumber_++;
    auto panel = make(number);
    Panel& p = *panel;
    panels_[number] = std::move(panel);
    return p;
}

void PanelSet::remove(Panel& panel) {
    if (&panel == local_) local_ = nullptr;
    panels_.erase(panel.number);
}

Panel* PanelSet::byName(const PanelName& name) {
    for (auto& [number, panel] : panels_)
        if (panel->answersTo(name)) return panel.get();
    return nullptr;
}

Panel* PanelSet::byNumber(int number) {
    auto it = panels_.find(number);
    return it == panels_.end() ? nullptr : it->second.get();
}

}  // namespace corvel::host
