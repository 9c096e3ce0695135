// The operator's words of a failure and of a link, as a station with German
// and English shows them: the data servers give the structure, the station's
// text tables the words.
#pragma once

#include <string>

#include "dataserver/links.h"
#include "host/station/linkjson.h"

namespace corvel::testing {

inline std::string operatorLine(const dataserver::FailureReason& reason, const std::string& language) {
    return host::failureLine(reason, host::LanguageTables(host::TextTable{}, {"de", "en"}, language));
}

inline std::string linkWords(const dataserver::LinkState& state, const std::string& language) {
    return host::linkText(state, host::LanguageTables(host::TextTable{}, {"de", "en"}, language));
}

}  // namespace corvel::testing
