/*
 * Registers a device's key for one request. It checks both fields, puts a new immutable record
 * with a 24-hour expiry into the shared table under its lock, writes the device's file, then reads
 * that file back. A failed write or read-back erases the table entry, so the table does not keep a
 * key that the file lacks. A read-back that differs is only logged, and the request still
 * succeeds.
 */
#include "internal/logic/account/updateauthkeylogic.h"

#include <mutex>

namespace ardvel::logic::account {
namespace {

types::UpdateAuthKeyResp failure(std::int64_t code, std::string msg) {
    return {"error", code, std::move(msg)};
}

}  // namespace

bool compareAuthInfo(const std::shared_ptr<const svc::AuthInfo>& a,
                     const std::shared_ptr<const svc::AuthInfo>& b) {
    // When either side is null, the result is true only if both are null, so a missing record
    // never equals a present one.
    if (!a || !b) return !a && !b;
    return a->AuthKey == b->AuthKey && a->ExpireTime.SameInstant(b->ExpireTime);
}

UpdateAuthKeyLogic::UpdateAuthKeyLogic(const Context& ctx, svc::ServiceContext& svcCtx,
                                       const Environment& env)
    : logger_(ctx), ctx_(ctx), svcCtx_(svcCtx), env_(env) {}

UpdateAuthKeyLogic NewUpdateAuthKeyLogic(const Context& ctx, svc::ServiceContext& svcCtx,
                                         const Environment& env) {
    return UpdateAuthKeyLogic(ctx, svcCtx, env);
}

void UpdateAuthKeyLogic::removeEntry(std::string_view deviceId) {
    std::unique_lock lock(svcCtx_.Mu);
    if (auto it = svcCtx_.AuthMap.find(deviceId); it != svcCtx_.AuthMap.end()) svcCtx_.AuthMap.erase(it);
}

types::UpdateAuthKeyResp UpdateAuthKeyLogic::UpdateAuthKey(const types::UpdateAuthKeyReq& req) {
    if (req.DeviceID.empty() || req.AuthKey.empty())
        return failure(40001, "device_id and auth_key are required");

    const Instant now = env_.Now();
    auto info = std::make_shared<svc::AuthInfo>();
    info->AuthKey = req.AuthKey;
    // The wall expiry keeps the nanoseconds. A now of 1765800000 s and 250000000 ns gives
    // 1765886400 s and 250000000 ns, which is 86400 s later.
    info->ExpireTime =
        LocalTime(now.Wall.Sec + std::chrono::seconds(kAuthKeyLifetime).count(), now.Wall.Nsec);
    info->MonotonicExpire = now.Mono + kAuthKeyLifetime;
    // The record is made const before it is shared, so later holders of the table entry read it
    // without the lock.
    std::shared_ptr<const svc::AuthInfo> record = std::move(info);
    {
        std::unique_lock lock(svcCtx_.Mu);
        svcCtx_.AuthMap.insert_or_assign(req.DeviceID, record);
    }

    if (auto saved = svcCtx_.SaveAuthKeyToFile(req.DeviceID, *record); !saved) {
        logger_.Errorf("Failed to save auth key to file for device %s: %v", req.DeviceID, saved.error());
        // This erases the device's entry even when an earlier registration had put it there; the
        // previous record is not restored.
        removeEntry(req.DeviceID);
        return failure(50001, "Failed to save auth key to persistent storage");
    }
    auto loaded = svcCtx_.LoadAuthKeyFromFile(req.DeviceID);
    if (!loaded) {
        logger_.Errorf("Failed to verify saved auth key for device %s: %v", req.DeviceID, loaded.error());
        removeEntry(req.DeviceID);
        return failure(50001, "Failed to verify auth key persistence");
    }
    // compareAuthInfo ignores MonotonicExpire, which a loaded record never has, so only the key
    // bytes and the instant are checked.
    if (!compareAuthInfo(record, *loaded))
        logger_.Errorf("Memory and file storage inconsistency detected for device %s", req.DeviceID);

    logger_.Infof("Auth key successfully stored for device: %s (memory+file)", req.DeviceID);
    logger_.Infof("Auth key updated for device: %s", req.DeviceID);
    return {"ok", 0, ""};
}

}  // namespace ardvel::logic::account
