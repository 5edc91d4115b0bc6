#include "internal/logic/account/environment.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>

namespace ardvel::logic::account {
namespace {

Result<void> randBytes(std::uint8_t* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) == 1) return Ok();
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    return MakeError(buf);
}

// RandomPool hands out bytes of the random source from a per-thread buffer: one call to the
// source costs microseconds whatever its length, and a derivation needs only four bytes.
// Bytes are used once and wiped as they are handed out.
class RandomPool {
public:
    Result<void> Fill(std::span<std::uint8_t> out) {
        if (out.size() > buf_.size()) return randBytes(out.data(), out.size());
        if (buf_.size() - pos_ < out.size()) {
            if (auto ok = randBytes(buf_.data(), buf_.size()); !ok) return ok;
            pos_ = 0;
        }
        std::memcpy(out.data(), buf_.data() + pos_, out.size());
        std::memset(buf_.data() + pos_, 0, out.size());
        pos_ += out.size();
        return Ok();
    }

private:
    std::array<std::uint8_t, 512> buf_{};
    std::size_t pos_ = 512;
};

}  // namespace

const Environment& SystemEnvironment() {
    static const Environment env{
        [] {
            return Instant{NowLocal(), std::chrono::steady_clock::now()};
        },
        [](std::span<std::uint8_t> out) -> Result<void> {
            thread_local RandomPool pool;
            return pool.Fill(out);
        },
    };
    return env;
}

}  // namespace ardvel::logic::account
