// Stopper: the stop notice, the stop timing, the two listener lists and the graceful stop
// sequence. The process has one (Global); tests make their own with fake sleep and kill.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "process/listeners.h"

namespace ardvel::process {

inline constexpr std::chrono::nanoseconds kDefaultWrapUpTime = std::chrono::seconds(1);
inline constexpr std::chrono::nanoseconds kDefaultWaitTime = std::chrono::milliseconds(5500);

// StopActions are the effects of the stop sequence on the process, injectable for tests.
struct StopActions {
    std::function<void(std::chrono::nanoseconds)> Sleep;
    // ReleaseSignals stops receiving the stop and diagnostic signals, so that a further stop
    // signal ends the process at once.
    std::function<void()> ReleaseSignals;
    // Kill re-sends the signal to the own process.
    std::function<void(int)> Kill;
};

struct StopTiming {
    std::chrono::nanoseconds WrapUp = kDefaultWrapUpTime;
    std::chrono::nanoseconds Wait = kDefaultWaitTime;
};

class Stopper {
public:
    Stopper();

    // SetTiming replaces each time only when it is greater than zero.
    void SetTiming(std::chrono::nanoseconds wrapUp, std::chrono::nanoseconds wait);
    StopTiming Timing() const;

    std::function<void()> AddWrapUpListener(std::function<void()> listener);
    std::function<void()> AddShutdownListener(std::function<void()> listener);

    bool Stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }
    // OnStop runs callback when the notice fires, or at once when it has fired already.
    void OnStop(std::function<void()> callback);
    // FireNotice fires the stop notice once; later calls do nothing.
    void FireNotice();

    // GracefulStop runs the stop sequence for the signal sig and returns after the re-sent
    // signal (which, in the real process, does not return).
    void GracefulStop(int sig, const StopActions& actions);

private:
    mutable std::mutex timingMu_;
    StopTiming timing_;
    // Shared with the threads that run the lists, which may outlive a stop sequence.
    std::shared_ptr<ListenerList> wrapUp_ = std::make_shared<ListenerList>();
    std::shared_ptr<ListenerList> shutdown_ = std::make_shared<ListenerList>();
    std::atomic<bool> stopping_{false};
    std::mutex noticeMu_;
    std::vector<std::function<void()>> onStop_;
};

// Global is the process's stopper. It is never destroyed, so threads of a stop in progress
// may still use it while the process exits.
Stopper& Global();

}  // namespace ardvel::process
