// Environment: the clock and the random source the key logic reads, so tests can fix them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "base/result.h"
#include "base/rfc3339.h"

namespace ardvel::logic::account {

// Instant is one reading of the clock: the wall clock in the local zone and the monotonic clock.
struct Instant {
    WallTime Wall;
    std::chrono::steady_clock::time_point Mono;
};

struct Environment {
    std::function<Instant()> Now;
    // Random fills the bytes from a cryptographically secure source or fails with its error.
    std::function<Result<void>(std::span<std::uint8_t>)> Random;
};

// SystemEnvironment reads the system clocks and OpenSSL's random source.
const Environment& SystemEnvironment();

}  // namespace ardvel::logic::account
