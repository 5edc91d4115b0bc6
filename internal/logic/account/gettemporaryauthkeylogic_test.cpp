/*
 * Tests the temporary key logic at three levels. The pure derivation is compared with fixed
 * vectors, and the expiry rule is checked at its exact boundary on both clocks. The whole
 * operation runs against a temporary directory and a fake environment, with keys registered
 * through the update logic as in production. The operation tests cover issuing and input checks,
 * expiry with removal from the table, reading the file after a restart, unknown or unreadable
 * devices, and failures of the random source. Each call builds a new logic object, as each request
 * does.
 */
#include "internal/logic/account/gettemporaryauthkeylogic.h"

#include <gtest/gtest.h>

#include <fstream>

#include "internal/logic/account/testenv.h"
#include "internal/logic/account/updateauthkeylogic.h"

namespace ardvel::logic::account {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

// Expected texts computed independently with Python's hmac module (HMAC-SHA256 over the
// big-endian 8-byte step counter, RFC 4226 truncation, 6 digits).
struct Vector {
    std::string Key;
    std::int64_t Time;
    std::array<std::uint8_t, 4> Nonce;
    std::string Want;
};

TEST(DeriveTemporaryAuthKey, MatchesIndependentVectors) {
    const std::string seed = "12345678901234567890123456789012";
    // The vectors cover the step boundary at 299 and 300 seconds, a time beyond 32 bits, an empty
    // key, pipes inside the prefix and a multibyte character cut by the five-byte prefix.
    const Vector vectors[] = {
        {seed, 59, {0xde, 0xad, 0xbe, 0xef}, "tak|12345|59|0|920136|deadbeef"},
        {seed, 1111111109, {0, 1, 2, 3}, "tak|12345|1111111109|3703703|059055|00010203"},
        {seed, 1234567890, {0xff, 0, 0x10, 0x0a}, "tak|12345|1234567890|4115226|370519|ff00100a"},
        {seed, 20000000000, {1, 2, 3, 4}, "tak|12345|20000000000|66666666|698825|01020304"},
        {"abc", 1765800299, {9, 8, 7, 6}, "tak|abc|1765800299|5886000|359540|09080706"},
        {"abc", 1765800300, {9, 8, 7, 6}, "tak|abc|1765800300|5886001|975571|09080706"},
        {"", 1765800000, {0, 0, 0, 0}, "tak||1765800000|5886000|076833|00000000"},
        {"a|b|cdef", 1700000000, {0xaa, 0xbb, 0xcc, 0xdd}, "tak|a|b|c|1700000000|5666666|453959|aabbccdd"},
        {"k\xc3\xa9\xe2\x82\xac\xc3\xbfx",
         1700000000,
         {1, 1, 1, 1},
         "tak|k\xc3\xa9\xe2\x82|1700000000|5666666|811394|01010101"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.Want);
        auto got = deriveTemporaryAuthKey(v.Key, v.Time, v.Nonce);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, v.Want);
    }
    // Same step, same code: only the time and the nonce move.
    auto a = deriveTemporaryAuthKey("abc", 1765800000, std::array<std::uint8_t, 4>{1, 2, 3, 4});
    auto b = deriveTemporaryAuthKey("abc", 1765800299, std::array<std::uint8_t, 4>{5, 6, 7, 8});
    // The last 15 characters are the six-digit code, a pipe and eight hex digits, so this reads
    // the code alone.
    EXPECT_EQ(a->substr(a->size() - 15, 6), b->substr(b->size() - 15, 6));
}

TEST(IsAuthKeyExpired, EqualIsNotExpired) {
    Instant now{WallTime{1000, 500, 0}, std::chrono::steady_clock::time_point(std::chrono::seconds(50))};
    // This record has no monotonic deadline, so it is judged on the wall clock.
    svc::AuthInfo fileRecord{"k", {1000, 500, 3600}, std::nullopt};
    EXPECT_FALSE(isAuthKeyExpiredAt(fileRecord, now));
    now.Wall.Nsec = 501;
    EXPECT_TRUE(isAuthKeyExpiredAt(fileRecord, now));

    // A record made in this process follows the monotonic clock, whatever the wall clock says.
    svc::AuthInfo liveRecord{"k", {0, 0, 0}, now.Mono};
    EXPECT_FALSE(isAuthKeyExpiredAt(liveRecord, now));
    now.Mono += std::chrono::nanoseconds(1);
    EXPECT_TRUE(isAuthKeyExpiredAt(liveRecord, now));
    // A wall expiry far in the future does not save a record whose monotonic deadline has passed.
    liveRecord.ExpireTime = {1 << 30, 0, 0};
    EXPECT_TRUE(isAuthKeyExpiredAt(liveRecord, now));
}

class GetTemporaryAuthKeyTest : public ::testing::Test {
protected:
    TempDir dir_;
    svc::ServiceContext svc_{settings::RestConf{}, dir_.path()};
    FakeEnvironment fake_;

    types::GetTemporaryAuthKeyResp get(std::string device, std::string agent = "agent-1") {
        return NewGetTemporaryAuthKeyLogic(Context(), svc_, fake_.Env)
            .GetTemporaryAuthKey({agent, device, "any"});
    }
    void registerKey(std::string device, std::string key) {
        auto r = NewUpdateAuthKeyLogic(Context(), svc_, fake_.Env).UpdateAuthKey({device, key});
        ASSERT_EQ(r.ErrorCode, 0) << r.Msg;
    }
    bool inTable(const std::string& device) { return svc_.AuthMap.count(device) > 0; }
};

void expectResp(const types::GetTemporaryAuthKeyResp& r, std::string status, std::int64_t code,
                std::string data, std::string msg) {
    EXPECT_EQ(r.Status, status);
    EXPECT_EQ(r.ErrorCode, code);
    EXPECT_EQ(r.Data, data);
    EXPECT_EQ(r.Msg, msg);
}

TEST_F(GetTemporaryAuthKeyTest, IssuesForARegisteredDevice) {
    registerKey("dev", "abcdefgh");
    // The expected text is derived from the fake clock's second and the fake nonce.
    expectResp(get("dev"), "ok", 0, *deriveTemporaryAuthKey("abcdefgh", 1765800000, fake_.Nonce), "");
    expectResp(get("dev", ""), "error", 41001, "",
               "Agent about info check fail, please check the input data");
    expectResp(get(""), "error", 41001, "", "Agent about info check fail, please check the input data");
}

TEST_F(GetTemporaryAuthKeyTest, ExpiryAtTheBoundaryAndRemoval) {
    registerKey("dev", "abcdefgh");
    // Registration gave the key a lifetime of 24 hours. Exactly at that point the key is still
    // valid, and one nanosecond later it is expired.
    fake_.Advance(std::chrono::hours(24));
    EXPECT_EQ(get("dev").ErrorCode, 0);  // exactly at the expiry: still valid
    fake_.Advance(std::chrono::nanoseconds(1));
    expectResp(get("dev"), "error", 50001, "", "Auth key expired for device: dev");
    EXPECT_FALSE(inTable("dev"));
    // The file stays; it is read again, found expired and not inserted.
    expectResp(get("dev"), "error", 50001, "", "Auth key expired for device: dev");
    EXPECT_FALSE(inTable("dev"));
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "auth_data" / "dev.json"));
}

TEST_F(GetTemporaryAuthKeyTest, ReadsTheFileAfterARestart) {
    registerKey("dev", "xyz");
    // A new service context on the same directory starts with an empty table, as after a restart.
    svc::ServiceContext restarted{settings::RestConf{}, dir_.path()};
    auto logic = NewGetTemporaryAuthKeyLogic(Context(), restarted, fake_.Env);
    auto r = logic.GetTemporaryAuthKey({"agent", "dev", ""});
    expectResp(r, "ok", 0, *deriveTemporaryAuthKey("xyz", 1765800000, fake_.Nonce), "");
    ASSERT_EQ(restarted.AuthMap.count("dev"), 1u);
    // A record loaded from a file has no monotonic deadline.
    EXPECT_FALSE(restarted.AuthMap.at("dev")->MonotonicExpire);  // judged on the wall clock now

    // Served from the table from now on, even with the file gone.
    std::filesystem::remove(dir_.path() / "auth_data" / "dev.json");
    // This works because the logic still refers to the restarted context, whose table now holds
    // the record.
    EXPECT_EQ(logic.GetTemporaryAuthKey({"agent", "dev", ""}).ErrorCode, 0);
}

TEST_F(GetTemporaryAuthKeyTest, UnknownOrUnreadableDevices) {
    expectResp(get("ghost"), "error", 50001, "", "Ardvel don't have auth key for device: ghost");
    // A device ID with path separators gets the same not-found answer as an unknown device.
    expectResp(get("../etc/passwd"), "error", 50001, "",
               "Ardvel don't have auth key for device: ../etc/passwd");
    std::filesystem::create_directories(dir_.path() / "auth_data");
    std::ofstream(dir_.path() / "auth_data" / "bad.json") << "{not json";
    // A file that cannot be parsed is answered like a missing one.
    expectResp(get("bad"), "error", 50001, "", "Ardvel don't have auth key for device: bad");
    // None of these failures puts anything in the table.
    EXPECT_TRUE(svc_.AuthMap.empty());
}

TEST_F(GetTemporaryAuthKeyTest, DerivationFailures) {
    registerKey("dev", "abcdefgh");
    fake_.RandomError = "entropy source failed";
    // GetTemporaryAuthKey hides the cause behind code 50002.
    expectResp(get("dev"), "error", 50002, "", "Failed to generate temporary auth key");
    auto logic = NewGetTemporaryAuthKeyLogic(Context(), svc_, fake_.Env);
    // generateTemporaryAuthKey returns the random source's error text unchanged.
    EXPECT_EQ(logic.generateTemporaryAuthKey("dev").error(), "entropy source failed");
    // It does not read files, so a device that is not in the table fails here.
    EXPECT_EQ(logic.generateTemporaryAuthKey("ghost").error(), "auth key not found for device");
}

}  // namespace
}  // namespace ardvel::logic::account
