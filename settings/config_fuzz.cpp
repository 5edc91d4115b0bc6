// Fuzzes the configuration loader end to end: the first byte picks the format, the rest is
// written to a file of that extension and loaded. Any input must load or fail with a message.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/config.h"

namespace {

std::string tempFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ardvel-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr const char* kExtensions[] = {".yaml", ".json", ".toml"};
    std::string path = tempFolder() + "/config" + kExtensions[data[0] % 3];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);
    ardvel::settings::RestConf conf;
    auto loaded = ardvel::settings::LoadConfig(path, conf);
    if (!loaded && loaded.error().empty()) std::abort();
    return 0;
}
