// Presses on the plan grid and the two fill buttons.
#include <map>

#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

Station::Handled Station::gridPress(Panel& p, const json& body) {
    using Press = void (Corvel::*)(int16_t, int16_t, int16_t, float, float);
    static const std::map<std::string, Press> presses = {
        {"Stunden", &Corvel::Stunden_MouseDown},
        {"Minuten", &Corvel::Minuten_MouseDown},
        {"Sollwert", &Corvel::Sollwert_MouseDown},
        {"Ziel", &Corvel::Ziel_MouseDown},
    };
    std::string control = body.at("control").get<std::string>();
    requireEvent(body, control.c_str(), "MouseDown");
    auto index = static_cast<int16_t>(wholeField(body, "index", 1, grid::cells));
    auto button = static_cast<int16_t>(body.contains("button") ? wholeField(body, "button", 1, 4) : 1);
    auto shift = static_cast<int16_t>(body.contains("shift") ? wholeField(body, "shift", 0, 7) : 0);
    float x = body.contains("x") ? static_cast<float>(numberField(body, "x")) : 0.0f;
    float y = body.contains("y") ? static_cast<float>(numberField(body, "y")) : 0.0f;
    Corvel& c = p.component();
    requireUsable(c.screen().find(control, index));
    authority_.require(p);
    // The component ignores a press while an input is open: say so.
    if (p.inputOpen()) throw inputIsOpen();
    p.run((control + "_MouseDown").c_str(), [&] { (c.*(presses.at(control)))(index, button, shift, x, y); });
    return {};
}

Station::Handled Station::fillClick(Panel& p, const json& body) {
    std::string control = body.at("control").get<std::string>();
    requireEvent(body, control.c_str(), "Click");
    Corvel& c = p.component();
    requireUsable(c.screen().find(control));
    authority_.require(p);
    if (p.inputOpen()) throw inputIsOpen();
    audit::Plan shown = TrailRecorder::shownPlan(p);
    if (control == "SchichtAuffuellen")
        p.run("SchichtAuffuellen_Click", [&] { c.SchichtAuffuellen_Click(); });
    else
        p.run("ZielAuffuellen_Click", [&] { c.ZielAuffuellen_Click(); });
    trail_.edit(p, control, shown);
    return {};
}

}  // namespace corvel::host
