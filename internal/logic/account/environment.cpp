#include "internal/logic/account/environment.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace ardvel::logic::account {

const Environment& SystemEnvironment() {
    static const Environment env{
        [] {
            return Instant{NowLocal(), std::chrono::steady_clock::now()};
        },
        [](std::span<std::uint8_t> out) -> Result<void> {
            if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return Ok();
            char buf[256];
            ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
            ERR_clear_error();
            return MakeError(buf);
        },
    };
    return env;
}

}  // namespace ardvel::logic::account
