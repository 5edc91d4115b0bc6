/*
 * Runs both account handlers end to end through a recording writer. A key stored through the
 * update handler is fetched back through the temporary-key handler, and binding and validation
 * failures are checked for their status, content type and body.
 */
#include <gtest/gtest.h>

#include <regex>

#include "internal/handler/account/gettemporaryauthkeyhandler.h"
#include "internal/handler/account/updateauthkeyhandler.h"
#include "internal/logic/account/testenv.h"

namespace ardvel::handler::account {
namespace {

// The first status set is kept, and a body written before any header records 200, so Status shows
// what a client would have received.
struct RecordingWriter : server::ResponseWriter {
    server::Header H;
    int Status = 0;
    std::string Body;
    server::Header& Headers() override { return H; }
    void WriteHeader(int s) override {
        if (Status == 0) Status = s;
    }
    Result<std::size_t> Write(std::string_view d) override {
        if (Status == 0) Status = 200;
        Body += d;
        return d.size();
    }
};

class AccountHandlersTest : public ::testing::Test {
protected:
    // Declared before svc_ because members are built in declaration order, so the directory exists
    // before the context that uses its path is built.
    logic::account::testing::TempDir dir_;
    svc::ServiceContext svc_{settings::RestConf{}, dir_.path()};

    // Sends a JSON POST whose content length matches the body; the handler runs synchronously and
    // its writer is returned by value.
    RecordingWriter post(const server::Handler& h, std::string body) {
        server::Request r;
        r.Method = "POST";
        r.Headers.Set("Content-Type", "application/json");
        r.ContentLength = static_cast<std::int64_t>(body.size());
        r.Body = std::make_unique<server::StringBodyReader>(std::move(body));
        RecordingWriter w;
        h(w, r);
        return w;
    }
};

TEST_F(AccountHandlersTest, RegisterThenFetch) {
    auto update = UpdateAuthKeyHandler(svc_);
    auto get = GetTemporaryAuthKeyHandler(svc_);

    auto w = post(update, R"({"device_id":"dev-1","auth_key":"abcd\u00e9xyz"})");
    EXPECT_EQ(w.Status, 200);
    EXPECT_EQ(w.H.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.Body, R"({"status":"ok","error_code":0,"msg":""})");

    // The fifth byte cuts "é" in half: the prefix's stray byte is written as \ufffd.
    w = post(get, R"({"agent_id":"a","device_id":"dev-1","data":""})");
    EXPECT_EQ(w.Status, 200);
    EXPECT_TRUE(std::regex_match(
        w.Body,
        std::regex(
            R"(\{"status":"ok","error_code":0,"data":"tak\|abcd\\ufffd\|\d{10}\|\d{7}\|\d{6}\|[0-9a-f]{8}","msg":""\})")))
        << w.Body;

    // An unknown device still gets a JSON error body, code 50001, not a binding failure.
    w = post(get, R"({"agent_id":"a","device_id":"nobody","data":""})");
    EXPECT_EQ(
        w.Body,
        R"({"status":"error","error_code":50001,"data":"","msg":"Ardvel don't have auth key for device: nobody"})");
}

TEST_F(AccountHandlersTest, RefusedBindingIsPlainText) {
    // The body has no "data", so binding fails and the answer is a plain-text 400.
    auto w = post(GetTemporaryAuthKeyHandler(svc_), R"({"agent_id":"a","device_id":"d"})");
    EXPECT_EQ(w.Status, 400);
    EXPECT_EQ(w.H.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Body, "field \"data\" is not set\n");
    // Empty strings pass binding, but the logic rejects them, so the answer is a 200 carrying a
    // JSON error.
    w = post(UpdateAuthKeyHandler(svc_), R"({"device_id":"","auth_key":""})");
    EXPECT_EQ(w.Status, 200);
    EXPECT_EQ(w.Body, R"({"status":"error","error_code":40001,"msg":"device_id and auth_key are required"})");
}

}  // namespace
}  // namespace ardvel::handler::account
