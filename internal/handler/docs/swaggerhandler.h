// Handlers of the two documentation routes: GET /docs/swagger answers the API document and
// GET /docs the page that renders it. Both ignore the request and send their built-in text
// unchanged with status 200 and open cross-origin headers.
#pragma once

#include "server/http.h"

namespace ardvel::handler::docs {

// SwaggerHandler answers the API document as "application/json" (no character set).
server::Handler SwaggerHandler();

// SwaggerUIHandler answers the documentation page as "text/html; charset=utf-8".
server::Handler SwaggerUIHandler();

}  // namespace ardvel::handler::docs
