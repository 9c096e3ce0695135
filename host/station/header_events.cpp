// The header bar: the operator switches the panel's display language.
#include <spdlog/spdlog.h>

#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

Station::Handled Station::header(Panel& p, const json& body) {
    requireEvent(body, "Header", "SpracheGeandert");
    std::string language = textField(body, "language");
    if (!p.language.select(language))
        refuse(422, code::unknownLanguage, "the station has no language \"" + language + "\"");
    p.textsChanged = true;
    spdlog::info("panel {}: language {}", p.number, language);
    p.run("Header_SpracheGeandert", [&] { p.component().Header_SpracheGeandert(); });
    return {};
}

}  // namespace corvel::host
