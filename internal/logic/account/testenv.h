// A fixed clock and random source for the key logic tests, and a scratch base directory.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "internal/logic/account/environment.h"

namespace ardvel::logic::account::testing {

struct FakeEnvironment {
    Instant Now{WallTime{1765800000, 250000000, 0},
                std::chrono::steady_clock::time_point(std::chrono::hours(1000))};
    std::array<std::uint8_t, 4> Nonce{0xde, 0xad, 0xbe, 0xef};
    std::string RandomError;  // when set, the random source fails with it

    Environment Env{[this] { return Now; },
                    [this](std::span<std::uint8_t> out) -> Result<void> {
                        if (!RandomError.empty()) return MakeError(RandomError);
                        std::copy(Nonce.begin(), Nonce.end(), out.begin());
                        return Ok();
                    }};

    // Advance moves both clocks.
    void Advance(std::chrono::nanoseconds d) {
        const std::int64_t total = Now.Wall.Nsec + d.count() % 1000000000;
        Now.Wall.Sec += d.count() / 1000000000 + total / 1000000000;
        Now.Wall.Nsec = static_cast<std::int32_t>(total % 1000000000);
        Now.Mono += d;
    }
};

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ardvel-keys-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace ardvel::logic::account::testing
