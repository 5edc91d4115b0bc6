// Durations in their text form ("5.5s", "2m", "1h30m"): the form of the configuration file
// and of every duration the service writes out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ardvel {

using Duration = std::chrono::nanoseconds;

// FormatDuration writes the shortest exact text: "0s", "1.5µs", "250ms", "5.5s", "1h30m0s".
std::string FormatDuration(Duration d);

// ParseDuration reads an optional sign and one or more decimal numbers each followed by a unit
// (ns, us, µs, ms, s, m, h). Errors begin "time: missing unit in duration ",
// "time: unknown unit " or "time: invalid duration ", followed by the text in double quotes.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace ardvel
