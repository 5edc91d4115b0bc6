// Process-wide stop machinery: the signal handling task, the stop notice, the stop timing
// and the two listener lists run by the graceful stop.
#pragma once

#include <chrono>
#include <functional>

namespace ardvel::process {

// StartSignalHandling starts the signal handling task (first thing in main): SIGTERM and
// SIGINT run the graceful stop, SIGUSR1 and SIGUSR2 the diagnostic actions.
void StartSignalHandling();

// SetUserSignalHandler installs the action run on the signal handling task for SIGUSR1 and
// SIGUSR2 (the stack dump and the profiling period); until one is installed they are
// received and dropped.
void SetUserSignalHandler(std::function<void(int sig)> handler);

// SetStopTiming replaces the wrap-up and wait times, each only when greater than zero
// (built-in 1 s and 5.5 s).
void SetStopTiming(std::chrono::nanoseconds wrapUp, std::chrono::nanoseconds wait);

// AddShutdownListener adds an action run at the shutdown phase of the graceful stop, at the
// same time as the other listeners. The returned operation blocks until every shutdown
// listener has run.
std::function<void()> AddShutdownListener(std::function<void()> listener);
std::function<void()> AddWrapUpListener(std::function<void()> listener);

// StopNotice: fired once when a stop signal arrives.
bool Stopping() noexcept;
// OnStop registers a callback run (on the signal task) when the stop notice fires; it runs at
// once when the notice has already fired.
void OnStop(std::function<void()> callback);

}  // namespace ardvel::process
