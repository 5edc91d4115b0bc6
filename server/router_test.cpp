/*
 * Tests CleanPath on a table of paths, then Router: which methods, paths and duplicates Add
 * refuses, and what Dispatch answers for matched routes, 405 and 404. A RecordingWriter takes the
 * place of the response, so each case can inspect the status, headers and body that Dispatch or
 * NotFound produced.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardvel::server {
namespace {

// RecordingWriter keeps the answer in memory.
class RecordingWriter : public ResponseWriter {
public:
    Header& Headers() override { return headers; }
    // Only the first status is kept, as a real response does, while headerWrites counts every call
    // so that the NotFound test can check there was exactly one.
    void WriteHeader(int s) override {
        if (status == 0) status = s;
        headerWrites++;
    }
    Result<std::size_t> Write(std::string_view data) override {
        // A body written before any status sets the status to 200, so a handler that only writes
        // still shows a status.
        if (status == 0) status = 200;
        body.append(data);
        return data.size();
    }
    Header headers;
    int status = 0;
    int headerWrites = 0;
    std::string body;
};

struct CleanCase {
    std::string In, Want;
};

TEST(CleanPathTest, Table) {
    const std::vector<CleanCase> cases = {
        {"/", "/"},
        {"//", "/"},
        {"/version", "/version"},
        {"/version/", "/version"},
        {"//version", "/version"},
        {"/a//b///c/", "/a/b/c"},
        {"/./version/.", "/version"},
        {"/docs/../version", "/version"},
        {"/a/b/../../..", "/"},
        {"/../../version", "/version"},
        {"/a/./b/../c", "/a/c"},
        {"/a/..b/c.", "/a/..b/c."},
        {"/Version", "/Version"},
        {"version", "version"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanPath(c.In), c.Want) << c.In;
}

TEST(RouterTest, AddRefusesBadMethodsPathsAndDuplicates) {
    Router r(NotFound);
    ASSERT_TRUE(r.Add("GET", "/version", [](ResponseWriter&, Request&) {}));
    struct Case {
        std::string Method, Path, Err;
    };
    // The last two cases are spelled differently but clean to the same key, so both reach the
    // duplicate check. The "GET" with "x" case shows the leading '/' is tested on the path as
    // written, before cleaning.
    const std::vector<Case> cases = {
        {"get", "/x", "not a valid http method"},
        {"CONNECT", "/x", "not a valid http method"},
        {"", "/x", "not a valid http method"},
        {"GET", "x", "path must begin with '/'"},
        {"GET", "", "path must begin with '/'"},
        {"GET", "/version", "duplicated item for /version"},
        {"GET", "//version/", "duplicated item for /version"},
    };
    for (const auto& c : cases) {
        auto res = r.Add(c.Method, c.Path, [](ResponseWriter&, Request&) {});
        ASSERT_FALSE(res) << c.Method << " " << c.Path;
        EXPECT_EQ(res.error(), c.Err);
    }
    // The same path under another method is a new entry, because each method has its own table.
    // The empty handlers below are accepted and are never dispatched.
    EXPECT_TRUE(r.Add("POST", "/version", [](ResponseWriter&, Request&) {}));
    for (const char* m : {"HEAD", "PUT", "PATCH", "DELETE", "OPTIONS"}) EXPECT_TRUE(r.Add(m, "/x", {}));
}

struct DispatchCase {
    std::string Method, Path;
    int Status;
    std::string Route;  // the route that ran, empty when none
    std::string Allow;
};

TEST(RouterTest, DispatchTable) {
    int notFoundCalls = 0;
    Router r([&](ResponseWriter& w, Request& q) {
        notFoundCalls++;
        NotFound(w, q);
    });
    std::string ran;
    // Each route records its name and the RoutePath that Dispatch set, which is the path as
    // registered, so a GET for "/multi" reports "/multi/".
    auto route = [&ran](std::string name) {
        return [&ran, name](ResponseWriter& w, Request& q) {
            ran = name + "@" + q.RoutePath;
            w.WriteHeader(200);
        };
    };
    ASSERT_TRUE(r.Add("POST", "/account/update_auth_key", route("update")));
    ASSERT_TRUE(r.Add("GET", "/version", route("version")));
    ASSERT_TRUE(r.Add("GET", "/docs", route("docs")));
    ASSERT_TRUE(r.Add("GET", "/multi/", route("multi-get")));
    ASSERT_TRUE(r.Add("PUT", "/multi", route("multi-put")));

    // The 405 cases show that Dispatch does not validate the method: "get" has no table of its
    // own, but the GET table holds the path. "/account" gives 404 because only exact cleaned paths
    // match, never prefixes, and "/Version" gives 404 because matching keeps case.
    const std::vector<DispatchCase> cases = {
        {"GET", "/version", 200, "version@/version", ""},
        {"GET", "/version/", 200, "version@/version", ""},
        {"GET", "//version", 200, "version@/version", ""},
        {"GET", "/docs/../version", 200, "version@/version", ""},
        {"GET", "/multi", 200, "multi-get@/multi/", ""},
        {"GET", "/Version", 404, "", ""},
        {"GET", "/", 404, "", ""},
        {"GET", "/account", 404, "", ""},
        {"POST", "/version", 405, "", "GET"},
        {"GET", "/account/update_auth_key", 405, "", "POST"},
        {"HEAD", "/version", 405, "", "GET"},
        {"OPTIONS", "/docs", 405, "", "GET"},
        {"get", "/version", 405, "", "GET"},
        {"DELETE", "/multi", 405, "", "GET, PUT"},
    };
    // The router, ran and the counter are shared by the whole loop, so they are reset for each
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method + " " + c.Path);
        ran.clear();
        notFoundCalls = 0;
        RecordingWriter w;
        Request q;
        q.Method = c.Method;
        q.Path = c.Path;
        r.Dispatch(w, q);
        EXPECT_EQ(w.status, c.Status);
        EXPECT_EQ(ran, c.Route);
        EXPECT_EQ(std::string(w.headers.Get("Allow")), c.Allow);
        if (c.Status == 405) {
            EXPECT_EQ(w.body, "");
            EXPECT_EQ(notFoundCalls, 0);
            // On a 405, Allow must be the only header; nothing from the not-found answer may leak
            // in.
            EXPECT_EQ(w.headers.All().size(), 1u);
        }
        if (c.Status == 404) {
            EXPECT_EQ(notFoundCalls, 1);
            // RoutePath stays empty because no route matched.
            EXPECT_EQ(q.RoutePath, "");
            EXPECT_EQ(w.body, "404 page not found\n");
            EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(w.headers.Get("X-Content-Type-Options"), "nosniff");
        }
    }
}

TEST(RouterTest, NotFoundDropsContentLengthAndWritesStatusOnce) {
    RecordingWriter w;
    w.headers.Set("Content-Length", "99");
    Request q;
    NotFound(w, q);
    // A Content-Length set earlier must not survive, since the 404 body has a different length.
    EXPECT_FALSE(w.headers.Has("Content-Length"));
    EXPECT_EQ(w.headerWrites, 1);
    EXPECT_EQ(w.status, 404);
}

}  // namespace
}  // namespace ardvel::server
