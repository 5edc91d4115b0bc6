// The build identity: fixed when the service is built, never read at run time.
#pragma once

#include <string>

namespace ardvel::logic {

struct VersionInfo {
    std::string Version;
    std::string BuildTime;
    std::string GitCommit;
};

// GetVersionInfo returns a new VersionInfo with the three build identity texts.
VersionInfo GetVersionInfo();

// ToolchainName names the compiler that built the binary, for example "g++ 12.2.0".
std::string ToolchainName();

// PlatformName is the build's OS and architecture, for example "linux/amd64".
std::string PlatformName();

}  // namespace ardvel::logic
