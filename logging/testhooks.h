// Hooks for tests of the logger: a fixed clock, console streams that a test can read, and a
// return to the state of a process that has not set the logger up.
#pragma once

#include <chrono>

namespace ardvel::logging::testhooks {

using NowFn = std::chrono::system_clock::time_point (*)();

// SetClock makes the logger read time from fn; nullptr restores the system clock.
void SetClock(NowFn fn);

// SetConsole sends console records and standard-error entries to these descriptors instead
// of 1 and 2; -1 restores the standard stream.
void SetConsole(int out, int err);

// SetColor forces the terminal test's answer (1 yes, 0 no); -1 restores the real test.
void SetColor(int answer);

// UseNullOutput makes the output in force one that takes every record and drops it, so that
// a benchmark measures the level test and the encoding alone. Reset undoes it.
void UseNullOutput();

// Reset closes the output in force and returns every setting to its state before set-up,
// so that the next SetUp applies again.
void Reset();

}  // namespace ardvel::logging::testhooks
