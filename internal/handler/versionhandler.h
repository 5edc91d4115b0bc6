// VersionHandler answers GET /version with the build identity.
#pragma once

#include <string>

#include "server/http.h"

namespace ardvel::handler {

// VersionResp is the answer of GET /version; its members are written in this order.
struct VersionResp {
    std::string Version;
    std::string BuildTime;
    std::string GitCommit;
    std::string GoVersion;  // the toolchain that built the service
    std::string Platform;
    std::string Status;
};

void AppendJson(std::string& out, const VersionResp& v);

// VersionHandler ignores the request (query and body are not read).
void VersionHandler(server::ResponseWriter& w, server::Request& r);

}  // namespace ardvel::handler
