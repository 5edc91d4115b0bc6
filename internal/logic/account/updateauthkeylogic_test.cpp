/*
 * Tests key registration against a real ServiceContext in a scratch folder, with a fixed clock. A
 * registration fills both the table and the file, and the next one replaces it. Empty fields
 * change nothing, a failed save removes the device's entry, and compareAuthInfo looks only at the
 * key bytes and the instant.
 */
#include "internal/logic/account/updateauthkeylogic.h"

#include <gtest/gtest.h>

#include <fstream>

#include "internal/logic/account/testenv.h"

namespace ardvel::logic::account {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

class UpdateAuthKeyTest : public ::testing::Test {
protected:
    TempDir dir_;
    // Members are built in declaration order, so dir_ must come before svc_, which takes its path.
    // Destruction runs the other way, dropping svc_ before the folder is removed.
    svc::ServiceContext svc_{settings::RestConf{}, dir_.path()};
    FakeEnvironment fake_;

    types::UpdateAuthKeyResp update(std::string device, std::string key) {
        // A new logic object is built for each call, as each request gets its own.
        return NewUpdateAuthKeyLogic(Context(), svc_, fake_.Env)
            .UpdateAuthKey({std::move(device), std::move(key)});
    }
    std::shared_ptr<const svc::AuthInfo> entry(const std::string& device) {
        auto it = svc_.AuthMap.find(device);
        return it == svc_.AuthMap.end() ? nullptr : it->second;
    }
};

void expectResp(const types::UpdateAuthKeyResp& r, std::string status, std::int64_t code, std::string msg) {
    EXPECT_EQ(r.Status, status);
    EXPECT_EQ(r.ErrorCode, code);
    EXPECT_EQ(r.Msg, msg);
}

TEST_F(UpdateAuthKeyTest, RegistersInTableAndFile) {
    expectResp(update("dev-1", "key with \"quotes\" <&> ✓"), "ok", 0, "");
    auto first = entry("dev-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->AuthKey, "key with \"quotes\" <&> ✓");
    // The fake clock reads 1765800000 s and 250000000 ns, so the expiry is 86400 s later with the
    // same nanoseconds.
    EXPECT_TRUE(first->ExpireTime.SameInstant({1765800000 + 86400, 250000000, 0}));
    ASSERT_TRUE(first->MonotonicExpire);
    EXPECT_EQ(*first->MonotonicExpire, fake_.Now.Mono + std::chrono::hours(24));

    // A second registration replaces the record and starts its 24 hours anew.
    fake_.Advance(std::chrono::minutes(10));
    expectResp(update("dev-1", "second"), "ok", 0, "");
    auto loaded = svc_.LoadAuthKeyFromFile("dev-1");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(compareAuthInfo(entry("dev-1"), *loaded));
    EXPECT_EQ((*loaded)->AuthKey, "second");
    // After ten minutes the expiry moves by 600 s: 1765800000 + 86400 + 600.
    EXPECT_TRUE((*loaded)->ExpireTime.SameInstant({1765800000 + 86400 + 600, 250000000, 0}));
}

TEST_F(UpdateAuthKeyTest, EmptyFieldsChangeNothing) {
    expectResp(update("", "k"), "error", 40001, "device_id and auth_key are required");
    expectResp(update("d", ""), "error", 40001, "device_id and auth_key are required");
    EXPECT_TRUE(svc_.AuthMap.empty());
    // Validation comes before any save, so the folder is never created.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "auth_data"));
}

TEST_F(UpdateAuthKeyTest, FailedSaveRemovesEvenAnEarlierRecord) {
    // "a/b" is refused as a file name, and the entry put into the table just before is removed
    // again.
    expectResp(update("a/b", "k"), "error", 50001, "Failed to save auth key to persistent storage");
    EXPECT_FALSE(entry("a/b"));

    expectResp(update("dev", "k"), "ok", 0, "");
    std::filesystem::remove_all(dir_.path() / "auth_data");
    // A plain file where the folder should be makes the next save fail its directory check.
    std::ofstream(dir_.path() / "auth_data") << "not a folder";
    expectResp(update("dev", "k2"), "error", 50001, "Failed to save auth key to persistent storage");
    EXPECT_FALSE(entry("dev"));
}

TEST(CompareAuthInfo, KeyBytesAndInstantOnly) {
    auto make = [](std::string key, WallTime t) {
        return std::make_shared<const svc::AuthInfo>(svc::AuthInfo{key, t, {}});
    };
    const WallTime t{100, 5, 0};
    EXPECT_TRUE(compareAuthInfo(nullptr, nullptr));
    EXPECT_FALSE(compareAuthInfo(make("k", t), nullptr));
    EXPECT_FALSE(compareAuthInfo(nullptr, make("k", t)));
    // The offset 7200 differs but the instant is the same, so they compare equal. The cases after
    // it differ by one nanosecond, by a trailing NUL byte and by letter case.
    EXPECT_TRUE(compareAuthInfo(make("k", t), make("k", {100, 5, 7200})));
    EXPECT_FALSE(compareAuthInfo(make("k", t), make("k", {100, 6, 0})));
    EXPECT_FALSE(compareAuthInfo(make("k", t), make(std::string("k\0", 2), t)));
    EXPECT_FALSE(compareAuthInfo(make("k", t), make("K", t)));
}

}  // namespace
}  // namespace ardvel::logic::account
