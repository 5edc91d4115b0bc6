/*
 * Reports the build's identity from ARDVEL_* macros set when compiling, and names the compiler and
 * platform from predefined macros, so every answer is fixed at build time.
 */
#include "internal/logic/versionlogic.h"

namespace ardvel::logic {

VersionInfo GetVersionInfo() { return VersionInfo{ARDVEL_VERSION, ARDVEL_BUILD_TIME, ARDVEL_GIT_COMMIT}; }

std::string ToolchainName() {
#if defined(__clang__)
    // __clang_version__ is a string literal, so it joins the prefix at compile time.
    return "clang++ " __clang_version__;
#elif defined(__GNUC__)
    // GCC gives numbers: 12, 2 and 0 become "g++ 12.2.0".
    return "g++ " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__);
#else
    return "unknown";
#endif
}

std::string PlatformName() {
    // Short lower-case names, as packaging tools name them.
#if defined(__linux__)
    std::string os = "linux";
#elif defined(__APPLE__)
    std::string os = "darwin";
#elif defined(__FreeBSD__)
    std::string os = "freebsd";
#else
    std::string os = "unknown";
#endif
#if defined(__x86_64__)
    std::string arch = "amd64";
#elif defined(__aarch64__)
    std::string arch = "arm64";
#elif defined(__i386__)
    std::string arch = "386";
#elif defined(__arm__)
    std::string arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    std::string arch = "riscv64";
#else
    std::string arch = "unknown";
#endif
    // Linux on x86-64 gives "linux/amd64"; an unmatched part gives "unknown" in its place.
    return os + "/" + arch;
}

}  // namespace ardvel::logic
