/*
 * Builds both documentation handlers from one factory that captures a content type and a built-in
 * text. Each answer ignores the request, sets the content type and three open cross-origin
 * headers, writes status 200 and then sends the text in a single write.
 */
#include "internal/handler/docs/swaggerhandler.h"

#include <string>
#include <string_view>

#include "internal/handler/docs/docstexts.h"

namespace ardvel::handler::docs {
namespace {

constexpr std::string_view kAllowOrigin = "*";
constexpr std::string_view kAllowMethods = "GET, POST, PUT, DELETE, OPTIONS";
constexpr std::string_view kAllowHeaders = "Content-Type, Authorization";

server::Handler staticTextHandler(std::string_view contentType, std::string_view text) {
    // The views are captured, not copied, so each argument must outlive the handler. Both callers
    // pass string literals and the built-in texts.
    return [contentType, text](server::ResponseWriter& w, server::Request&) {
        auto& h = w.Headers();
        h.Set("Content-Type", std::string(contentType));
        h.Set("Access-Control-Allow-Origin", std::string(kAllowOrigin));
        h.Set("Access-Control-Allow-Methods", std::string(kAllowMethods));
        h.Set("Access-Control-Allow-Headers", std::string(kAllowHeaders));
        // The headers must be set before the status. The test writer records the headers as they
        // stood at this call.
        w.WriteHeader(200);
        // The peer is gone or the time limit has answered; there is no one left to tell.
        (void)w.Write(text);
    };
}

}  // namespace

server::Handler SwaggerHandler() { return staticTextHandler("application/json", kSwaggerJson); }

server::Handler SwaggerUIHandler() { return staticTextHandler("text/html; charset=utf-8", kSwaggerUIHtml); }

}  // namespace ardvel::handler::docs
