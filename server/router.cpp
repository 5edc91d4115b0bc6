/*
 * Turns request paths into handler calls. CleanPath normalizes both the paths given to Add and the
 * paths of incoming requests, so every lookup is an exact match in a per-method table. Add runs
 * before serving and Dispatch afterwards, and Dispatch only reads the tables. When the method's
 * table lacks the path but another method's table has it, Dispatch answers 405 itself; otherwise
 * the notFound handler runs, and NotFound is the plain-text answer for that case.
 */
#include "server/router.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/format.h"

namespace ardvel::server {
namespace {

// Only these seven upper-case names pass; lower-case forms and CONNECT are refused.
constexpr std::array<std::string_view, 7> kMethods = {"GET",   "HEAD",   "POST",   "PUT",
                                                      "PATCH", "DELETE", "OPTIONS"};

bool validMethod(std::string_view m) {
    return std::find(kMethods.begin(), kMethods.end(), m) != kMethods.end();
}

}  // namespace

std::string CleanPath(std::string_view path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> segments;
    std::size_t i = 0;
    // The bound is <= rather than <, so the text after the last '/' is still read as a segment,
    // and j + 1 then passes the end. Example: "/a/b/../c" gives a, then b, pops b at "..", then
    // adds c, and is joined as "/a/c".
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    out.reserve(path.size() + 1);
    for (std::size_t k = 0; k < segments.size(); k++) {
        // An unrooted path gets no leading '/', only separators between segments, so "a/b" stays
        // "a/b" and can never equal a registered key.
        if (rooted || k > 0) out += '/';
        out += segments[k];
    }
    if (rooted && out.empty()) out = "/";
    return out;
}

Router::Router(Handler notFound) : notFound_(std::move(notFound)) {}

Result<void> Router::Add(const std::string& method, const std::string& path, Handler handler) {
    if (!validMethod(method)) return MakeError("not a valid http method");
    if (path.empty() || path.front() != '/') return MakeError("path must begin with '/'");
    std::string clean = CleanPath(path);
    auto& table = tables_[method];
    if (table.contains(clean)) return MakeError(Format("duplicated item for %s", clean));
    // The key is the cleaned path, but the entry keeps the path as written; Dispatch hands that
    // written form to the handler as RoutePath.
    table.emplace(std::move(clean), Entry{path, std::move(handler)});
    return Ok();
}

void Router::Dispatch(ResponseWriter& w, Request& r) const {
    const std::string clean = CleanPath(r.Path);
    if (auto t = tables_.find(r.Method); t != tables_.end()) {
        if (auto e = t->second.find(clean); e != t->second.end()) {
            r.RoutePath = e->second.RoutePath;
            e->second.Handle(w, r);
            return;
        }
    }
    std::string allow;
    for (const auto& [method, table] : tables_) {
        // The tables are walked in the map's key order, so the Allow list comes out sorted, such
        // as "GET, PUT".
        if (method == r.Method || !table.contains(clean)) continue;
        if (!allow.empty()) allow += ", ";
        allow += method;
    }
    if (!allow.empty()) {
        w.Headers().Set("Allow", std::move(allow));
        w.WriteHeader(405);
        return;
    }
    notFound_(w, r);
}

// The preset Content-Length is removed because this body has its own length; the result of Write
// is ignored.
void NotFound(ResponseWriter& w, Request&) {
    auto& h = w.Headers();
    h.Del("Content-Length");
    h.Set("Content-Type", "text/plain; charset=utf-8");
    h.Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(404);
    (void)w.Write("404 page not found\n");
}

}  // namespace ardvel::server
