// GetTemporaryAuthKeyLogic issues a temporary key for a registered device: the table or the
// device's file, the expiry test, and the time-based derivation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "internal/logic/account/environment.h"
#include "internal/svc/servicecontext.h"
#include "internal/types/types.h"
#include "logging/logger.h"

namespace ardvel::logic::account {

// kTimeStep is the step of the time-based code, in seconds.
inline constexpr std::int64_t kTimeStep = 300;

// deriveTemporaryAuthKey is the pure core of the derivation: "tak|<first 5 key bytes>|<time>|
// <time/300>|<6-digit HMAC-SHA256 code>|<nonce hex>". Same inputs give the same text.
Result<std::string> deriveTemporaryAuthKey(std::string_view authKey, std::int64_t unixSeconds,
                                           std::span<const std::uint8_t, 4> nonce);

// isAuthKeyExpiredAt: strictly after the expiry, on the monotonic clock for records made in
// this process and on the wall clock for records read from a file.
bool isAuthKeyExpiredAt(const svc::AuthInfo& info, const Instant& now);

// GetTemporaryAuthKeyLogic lives for one request.
class GetTemporaryAuthKeyLogic {
public:
    GetTemporaryAuthKeyLogic(const Context& ctx, svc::ServiceContext& svcCtx, const Environment& env);

    // GetTemporaryAuthKey reports every outcome, failures included, in the response record.
    types::GetTemporaryAuthKeyResp GetTemporaryAuthKey(const types::GetTemporaryAuthKeyReq& req);

    bool isAuthKeyExpired(const svc::AuthInfo& info) const;
    // generateTemporaryAuthKey looks the device up in the table itself; it never reads files.
    Result<std::string> generateTemporaryAuthKey(std::string_view deviceId) const;

private:
    logging::RequestLogger logger_;
    Context ctx_;
    svc::ServiceContext& svcCtx_;
    const Environment& env_;
};

GetTemporaryAuthKeyLogic NewGetTemporaryAuthKeyLogic(const Context& ctx, svc::ServiceContext& svcCtx,
                                                     const Environment& env = SystemEnvironment());

}  // namespace ardvel::logic::account
