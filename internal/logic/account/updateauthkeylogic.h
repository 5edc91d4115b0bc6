// UpdateAuthKeyLogic registers a device's key: the table, the device's file, and a read-back.
#pragma once

#include <memory>

#include "base/context.h"
#include "internal/logic/account/environment.h"
#include "internal/svc/servicecontext.h"
#include "internal/types/types.h"
#include "logging/logger.h"

namespace ardvel::logic::account {

// kAuthKeyLifetime is how long a registered key serves.
inline constexpr std::chrono::hours kAuthKeyLifetime{24};

// compareAuthInfo: equal when both are empty, or both hold the same key bytes and the same
// expiry instant to the nanosecond (zones ignored).
bool compareAuthInfo(const std::shared_ptr<const svc::AuthInfo>& a,
                     const std::shared_ptr<const svc::AuthInfo>& b);

// UpdateAuthKeyLogic lives for one request.
class UpdateAuthKeyLogic {
public:
    UpdateAuthKeyLogic(const Context& ctx, svc::ServiceContext& svcCtx, const Environment& env);

    // UpdateAuthKey reports every outcome, failures included, in the response record.
    types::UpdateAuthKeyResp UpdateAuthKey(const types::UpdateAuthKeyReq& req);

private:
    void removeEntry(std::string_view deviceId);

    logging::RequestLogger logger_;
    Context ctx_;
    svc::ServiceContext& svcCtx_;
    const Environment& env_;
};

UpdateAuthKeyLogic NewUpdateAuthKeyLogic(const Context& ctx, svc::ServiceContext& svcCtx,
                                         const Environment& env = SystemEnvironment());

}  // namespace ardvel::logic::account
