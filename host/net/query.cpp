#include "host/net/query.h"

#include "host/project/projectfiles.h"

namespace corvel::host {

namespace {

std::string decoded(std::string text) {
    for (char& c : text)
        if (c == '+') c = ' ';
    std::optional<std::string> out = urlDecode(text);
    if (!out) throw BadQuery("the query has a malformed %-escape or a NUL in '" + text + "'");
    return *out;
}

}  // namespace

QueryParameters queryParameters(const std::string& query) {
    QueryParameters params;
    size_t pos = 0;
    while (pos < query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(pos, end - pos);
        pos = end + 1;
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string name = decoded(pair.substr(0, eq));
        if (name.empty()) throw BadQuery("a parameter of the query has no name");
        if (params.count(name)) throw BadQuery("'" + name + "' is given twice");
        params[name] = eq == std::string::npos ? std::string() : decoded(pair.substr(eq + 1));
    }
    return params;
}

}  // namespace corvel::host
