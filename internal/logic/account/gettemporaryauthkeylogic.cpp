/*
 * Issues a temporary key for a device. It checks the IDs, finds the record in the shared table
 * under a read lock, falls back to the device's file on a miss, and rejects expired records. It
 * then derives the key from the stored key, the current wall-clock second and four random bytes.
 * The derivation takes an HMAC-SHA256 of the 300-second step counter, truncates it to six digits,
 * and wraps these in a pipe-separated text. The table is read under the shared lock and changed
 * under the unique lock. No lock is held while the file is read, the clock is read or the HMAC
 * runs.
 */
#include "internal/logic/account/gettemporaryauthkeylogic.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <charconv>
#include <mutex>

namespace ardvel::logic::account {
namespace {

types::GetTemporaryAuthKeyResp failure(std::int64_t code, std::string msg) {
    // The failure answer has status "error", the given code, an empty key and the message.
    return {"error", code, "", std::move(msg)};
}

// HmacSha256 keeps one HMAC context per thread: fetching the algorithm for every call would
// cost more than the digest itself.
class HmacSha256 {
public:
    // Any failed construction step leaves ready_ false. Sum then reports the queued OpenSSL error
    // instead of using a null context.
    HmacSha256() {
        mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac_ != nullptr) ctx_ = EVP_MAC_CTX_new(mac_);
        if (ctx_ != nullptr) {
            char digest[] = "SHA256";
            // A size of 0 lets OpenSSL take the length of the digest name from its terminating
            // NUL.
            OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                   OSSL_PARAM_construct_end()};
            ready_ = EVP_MAC_CTX_set_params(ctx_, params) == 1;
        }
    }
    ~HmacSha256() {
        EVP_MAC_CTX_free(ctx_);
        EVP_MAC_free(mac_);
    }
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    Result<void> Sum(std::string_view key, std::span<const std::uint8_t> data,
                     std::array<std::uint8_t, 32>& out) {
        // A null key would mean "keep the previous key", so the empty key gets a real pointer.
        static const unsigned char kEmpty = 0;
        const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
        std::size_t len = 0;
        // Initialising with the key on each call resets the reused context. The conditions run in
        // order and the first failure ends the chain. The length check makes sure all 32 bytes
        // were written.
        if (!ready_ || EVP_MAC_init(ctx_, k, key.size(), nullptr) != 1 ||
            EVP_MAC_update(ctx_, data.data(), data.size()) != 1 ||
            EVP_MAC_final(ctx_, out.data(), &len, out.size()) != 1 || len != out.size()) {
            char buf[256];
            ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
            // Clearing the queue keeps a later failure on this thread from reporting an older
            // error.
            ERR_clear_error();
            return Wrap("hmac-sha256", buf);
        }
        return Ok();
    }

private:
    EVP_MAC* mac_ = nullptr;
    EVP_MAC_CTX* ctx_ = nullptr;
    bool ready_ = false;
};

void appendInt(std::string& out, std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;  // 24 bytes always hold an int64
    out.append(buf, end);
}

}  // namespace

Result<std::string> deriveTemporaryAuthKey(std::string_view authKey, std::int64_t unixSeconds,
                                           std::span<const std::uint8_t, 4> nonce) {
    // For example, 1765800299 gives step 5886000 and 1765800300 gives 5886001. For negative times,
    // truncation toward zero puts -299 through 299 in step 0.
    const std::int64_t counter = unixSeconds / kTimeStep;  // truncates toward zero
    std::array<std::uint8_t, 8> block{};
    // The counter goes in big-endian order, most significant byte first. For example, 3703703 is
    // 0x388397, which gives 00 00 00 00 00 38 83 97.
    const auto c = static_cast<std::uint64_t>(counter);
    for (int i = 0; i < 8; i++)
        block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c >> (56 - 8 * i));

    // Each thread owns one context, so no lock is needed around it.
    thread_local HmacSha256 hmac;
    std::array<std::uint8_t, 32> h{};
    if (auto ok = hmac.Sum(authKey, block, h); !ok) return MakeError(ok.error());

    // The offset is the low nibble of the last byte, 0 to 15, so h[o + 3] stays within the 32
    // bytes. Masking the top bit keeps v below 2^31, and the modulo keeps the code between 0 and
    // 999999.
    const std::size_t o = h[31] & 0x0F;
    const std::uint32_t v =
        (static_cast<std::uint32_t>(h[o] & 0x7F) << 24) | (static_cast<std::uint32_t>(h[o + 1]) << 16) |
        (static_cast<std::uint32_t>(h[o + 2]) << 8) | static_cast<std::uint32_t>(h[o + 3]);
    std::uint32_t code = v % 1000000;

    std::string out;
    out.reserve(48 + authKey.size());
    out += "tak|";
    // The prefix is counted in bytes, not characters. A key shorter than five bytes is copied
    // whole, and an empty key gives an empty field.
    out += authKey.substr(0, 5);
    out += '|';
    appendInt(out, unixSeconds);
    out += '|';
    appendInt(out, counter);
    out += '|';
    char digits[6];
    // Digits are filled from the right, so the code is zero-padded: 59055 becomes "059055".
    for (int i = 5; i >= 0; i--) {
        digits[i] = static_cast<char>('0' + code % 10);
        code /= 10;
    }
    out.append(digits, 6);
    out += '|';
    static constexpr char kHex[] = "0123456789abcdef";
    // Each byte gives two lowercase hex digits, high nibble first: {0xff, 0, 0x10, 0x0a} gives
    // "ff00100a".
    for (std::uint8_t b : nonce) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool isAuthKeyExpiredAt(const svc::AuthInfo& info, const Instant& now) {
    // When a monotonic deadline is present it alone decides, and the wall expiry is ignored.
    // Reaching the deadline exactly does not count as expired.
    if (info.MonotonicExpire) return now.Mono > *info.MonotonicExpire;
    return now.Wall.After(info.ExpireTime);
}

GetTemporaryAuthKeyLogic::GetTemporaryAuthKeyLogic(const Context& ctx, svc::ServiceContext& svcCtx,
                                                   const Environment& env)
    : logger_(ctx), ctx_(ctx), svcCtx_(svcCtx), env_(env) {}

GetTemporaryAuthKeyLogic NewGetTemporaryAuthKeyLogic(const Context& ctx, svc::ServiceContext& svcCtx,
                                                     const Environment& env) {
    return GetTemporaryAuthKeyLogic(ctx, svcCtx, env);
}

bool GetTemporaryAuthKeyLogic::isAuthKeyExpired(const svc::AuthInfo& info) const {
    // The clock is read again on each call.
    return isAuthKeyExpiredAt(info, env_.Now());
}

Result<std::string> GetTemporaryAuthKeyLogic::generateTemporaryAuthKey(std::string_view deviceId) const {
    std::shared_ptr<const svc::AuthInfo> info;
    {
        // The shared_ptr is copied under the lock, so the record stays alive after the lock is
        // released even if it is erased or replaced.
        std::shared_lock lock(svcCtx_.Mu);
        if (auto it = svcCtx_.AuthMap.find(deviceId); it != svcCtx_.AuthMap.end()) info = it->second;
    }
    if (!info) return MakeError("auth key not found for device");
    // The key carries the wall-clock second, not the monotonic clock.
    const std::int64_t now = env_.Now().Wall.Sec;
    std::array<std::uint8_t, 4> nonce{};
    if (auto ok = env_.Random(nonce); !ok) return MakeError(ok.error());
    return deriveTemporaryAuthKey(info->AuthKey, now, nonce);
}

types::GetTemporaryAuthKeyResp GetTemporaryAuthKeyLogic::GetTemporaryAuthKey(
    const types::GetTemporaryAuthKeyReq& req) {
    // Missing IDs are rejected before the table is touched.
    if (req.AgentID.empty() || req.DeviceID.empty())
        return failure(41001, "Agent about info check fail, please check the input data");

    std::shared_ptr<const svc::AuthInfo> info;
    {
        std::shared_lock lock(svcCtx_.Mu);
        if (auto it = svcCtx_.AuthMap.find(req.DeviceID); it != svcCtx_.AuthMap.end()) info = it->second;
    }
    if (info) {
        if (isAuthKeyExpired(*info)) {
            // Only the record found expired is removed: a registration that replaced it in the
            // meantime keeps its fresh record.
            std::unique_lock lock(svcCtx_.Mu);
            // The pointers are compared for identity: only the exact record judged expired is
            // erased.
            if (auto it = svcCtx_.AuthMap.find(req.DeviceID);
                it != svcCtx_.AuthMap.end() && it->second == info)
                svcCtx_.AuthMap.erase(it);
            return failure(50001, "Auth key expired for device: " + req.DeviceID);
        }
    } else {
        // The file is read with no lock held.
        auto loaded = svcCtx_.LoadAuthKeyFromFile(req.DeviceID);
        if (!loaded) {
            logger_.Infof("Auth key not found in file for device %s: %v", req.DeviceID, loaded.error());
            return failure(50001, "Ardvel don't have auth key for device: " + req.DeviceID);
        }
        // An expired file record is not put into the table, and its file is left in place.
        if (isAuthKeyExpired(**loaded)) return failure(50001, "Auth key expired for device: " + req.DeviceID);
        // A record that a registration put into the table meanwhile is newer than the file read.
        std::unique_lock lock(svcCtx_.Mu);
        // try_emplace leaves any existing entry as it is.
        svcCtx_.AuthMap.try_emplace(req.DeviceID, std::move(*loaded));
    }

    // The device is looked up in the table again rather than using info. If the entry is removed
    // in between, the answer is 50002.
    auto key = generateTemporaryAuthKey(req.DeviceID);
    if (!key) {
        logger_.Errorf("Failed to generate temporary auth key: %v", key.error());
        return failure(50002, "Failed to generate temporary auth key");
    }
    logger_.Infof("Generated temporary auth key for agent: %s, device: %s", req.AgentID, req.DeviceID);
    return {"ok", 0, std::move(*key), ""};
}

}  // namespace ardvel::logic::account
