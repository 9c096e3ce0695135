// The query of a request's URL, read the same way for every route.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace corvel::host {

// A query that cannot be read; the message says why in one sentence.
class BadQuery : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

using QueryParameters = std::map<std::string, std::string>;

// The parameters of a query ("machine=1&limit=20"), percent-decoded, '+' a space.
// Throws BadQuery for a malformed escape, a NUL, a parameter without a name and one
// given twice: a value that does not read as sent must not widen what a route answers.
QueryParameters queryParameters(const std::string& query);

}  // namespace corvel::host
