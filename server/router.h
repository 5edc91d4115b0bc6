// Router: one table per method, keyed by cleaned path; dispatch answers 404 and 405 itself.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "server/http.h"

namespace ardvel::server {

// CleanPath collapses runs of "/", drops "." segments, resolves ".." against the segment
// before it (dropping a ".." that has none) and drops a trailing "/"; "/" stays "/".
// A path that does not begin with "/" stays unrooted, so it matches no route.
std::string CleanPath(std::string_view path);

class Router {
public:
    // notFound answers a request that matches no path; the server passes it wrapped in
    // the links an unmatched request goes through.
    explicit Router(Handler notFound);

    // Add fails with "not a valid http method", "path must begin with '/'" or
    // "duplicated item for %s" (the cleaned path).
    Result<void> Add(const std::string& method, const std::string& path, Handler handler);

    // Dispatch runs the matched route's handler with Request::RoutePath set, or answers 405
    // (Allow, empty body) or the not-found answer. Read-only: safe from any thread once
    // serving has started.
    void Dispatch(ResponseWriter& w, Request& r) const;

private:
    struct Entry {
        std::string RoutePath;  // as registered
        Handler Handle;
    };
    using Table = std::unordered_map<std::string, Entry>;

    std::map<std::string, Table, std::less<>> tables_;  // method -> table
    Handler notFound_;
};

// NotFound writes the plain-text 404 answer.
void NotFound(ResponseWriter& w, Request& r);

}  // namespace ardvel::server
