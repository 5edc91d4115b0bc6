// ServiceContext: the service-wide record shared by all request handlers: the configuration,
// the device key table AuthMap with its lock Mu, and the device key files under "auth_data".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/rfc3339.h"
#include "settings/restconf.h"

namespace ardvel::svc {

// AuthInfo is one device's registered key. A record is never changed after it is made; the
// table's entry is replaced or removed instead, so holders read it without a lock.
struct AuthInfo {
    std::string AuthKey;  // kept byte for byte
    WallTime ExpireTime;  // the wall-clock expiry, shown in the local zone
    // MonotonicExpire is set for records registered in this process: their expiry is judged on
    // the monotonic clock, so wall-clock changes do not move it. File records leave it empty.
    std::optional<std::chrono::steady_clock::time_point> MonotonicExpire;
};

using AuthMapType = std::map<std::string, std::shared_ptr<const AuthInfo>, std::less<>>;

// kAuthDir is the folder of the device key files, relative to the base directory.
inline constexpr std::string_view kAuthDir = "auth_data";

// IsPlainFileName tells whether a device id can name a file: not empty, not "." or "..", and
// without "/" or NUL. Other ids never reach the file system.
bool IsPlainFileName(std::string_view id);

// EncodeAuthInfo writes the file form: {"auth_key":...,"expire_time":...}, compact, with
// "<", ">" and "&" escaped, the expiry in RFC 3339 with trimmed nanoseconds.
Result<std::string> EncodeAuthInfo(const AuthInfo& info);

// DecodeAuthInfo reads the file form: one JSON value, members matched by exact name or else
// without regard to case, null members skipped, a null document giving an empty record.
Result<AuthInfo> DecodeAuthInfo(std::string_view text);

class ServiceContext {
public:
    // baseDir is where "auth_data" lives; empty means the process's working directory.
    explicit ServiceContext(const settings::RestConf& config, std::filesystem::path baseDir = {});

    ServiceContext(const ServiceContext&) = delete;
    ServiceContext& operator=(const ServiceContext&) = delete;

    // SaveAuthKeyToFile writes the device's file atomically and durably: a temporary file in
    // "auth_data" is written, flushed to disk and renamed over "<id>.json", then the folder is
    // synced. Readers see the old record or the new one, never a mix.
    Result<void> SaveAuthKeyToFile(std::string_view deviceId, const AuthInfo& info) const;

    // LoadAuthKeyFromFile reads the device's file into a new record. It never touches AuthMap.
    Result<std::shared_ptr<AuthInfo>> LoadAuthKeyFromFile(std::string_view deviceId) const;

    const settings::RestConf Config;
    AuthMapType AuthMap;
    mutable std::shared_mutex Mu;

private:
    std::string dir_;  // the "auth_data" folder
};

}  // namespace ardvel::svc
