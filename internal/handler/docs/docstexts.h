// The API document and the page that renders it, built into the binary from swagger.json and
// swaggerui.html beside this file (see embedtexts.cmake). Both are UTF-8, held byte for byte
// as stored, and end without a line feed.
#pragma once

#include <string_view>

namespace ardvel::handler::docs {

extern const std::string_view kSwaggerJson;
extern const std::string_view kSwaggerUIHtml;

}  // namespace ardvel::handler::docs
