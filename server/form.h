// Form data of a request: query strings and URL-encoded bodies, multipart/form-data bodies
// and Content-Type media types. The request binder uses them to refuse malformed requests.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ardvel::server::form {

// Values maps a form key to its values in the order they were read; keys sort byte-wise.
using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

// ParseQuery adds the pairs of a query string ("a=1&b=2") to values. Pieces that fail are
// skipped and parsing goes on; the result is then "invalid semicolon separator in query" when
// any piece held a semicolon, else the first "invalid URL escape \"%..\"".
Result<void> ParseQuery(std::string_view query, Values& values);

// QueryEscape escapes a text for a query component: letters, digits and -_.~ stay, a blank
// becomes "+", every other byte "%XX".
std::string QueryEscape(std::string_view text);

// Encode writes values as one query string, keys sorted, "k=v" pairs joined by "&".
std::string Encode(const Values& values);

struct MediaType {
    std::string Type;                                        // lower-cased "type/subtype"
    std::map<std::string, std::string, std::less<>> Params;  // lower-cased names
};

// ParseMediaType reads a Content-Type value: "mime: no media type", "mime: expected slash after
// first token", "mime: expected token after slash", "mime: unexpected content after media
// subtype", "mime: invalid media parameter" or "mime: duplicate parameter name" on failure.
Result<MediaType> ParseMediaType(std::string_view value);

// ParseMultipart adds the values of the non-file parts of a multipart/form-data body.
Result<void> ParseMultipart(std::string_view body, std::string_view boundary, Values& values);

}  // namespace ardvel::server::form
