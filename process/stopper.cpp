/*
 * Drives a graceful stop: a once-only stop notice with its callbacks, adjustable wrap-up and wait
 * times, and two listener lists started one after the other. GracefulStop fires the notice and
 * releases the signals. It then starts the wrap-up list, sleeps the wrap-up time, starts the
 * shutdown list, sleeps what is left of the wait time and re-sends the signal. All sleeping,
 * releasing and killing goes through the given StopActions.
 */
#include "process/stopper.h"

#include <exception>
#include <system_error>
#include <thread>

#include "logging/logger.h"

namespace ardvel::process {
namespace {

// runDetached runs the list on a thread of its own; without a thread to spare it runs it
// on the caller's, which only delays the sequence.
void runDetached(const std::shared_ptr<ListenerList>& list) {
    try {
        std::thread([list] { list->Run(); }).detach();
    } catch (const std::system_error&) {
        list->Run();
    }
}

}  // namespace

Stopper::Stopper() = default;

void Stopper::SetTiming(std::chrono::nanoseconds wrapUp, std::chrono::nanoseconds wait) {
    std::lock_guard lock(timingMu_);
    if (wrapUp.count() > 0) timing_.WrapUp = wrapUp;
    if (wait.count() > 0) timing_.Wait = wait;
}

StopTiming Stopper::Timing() const {
    std::lock_guard lock(timingMu_);
    return timing_;
}

std::function<void()> Stopper::AddWrapUpListener(std::function<void()> listener) {
    return wrapUp_->Add(std::move(listener));
}

std::function<void()> Stopper::AddShutdownListener(std::function<void()> listener) {
    return shutdown_->Add(std::move(listener));
}

void Stopper::OnStop(std::function<void()> callback) {
    {
        std::lock_guard lock(noticeMu_);
        if (!Stopping()) {
            onStop_.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

void Stopper::FireNotice() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(noticeMu_);
        // Only the first caller gets false and takes the callbacks. Because the swap is done under
        // noticeMu_, a racing OnStop either stores its callback before the swap or sees Stopping
        // and runs it at once.
        if (stopping_.exchange(true, std::memory_order_acq_rel)) return;
        callbacks.swap(onStop_);
    }
    for (auto& cb : callbacks) {
        try {
            cb();
        } catch (const std::exception& e) {
            logging::Errorf("%s", e.what());
        }
    }
}

void Stopper::GracefulStop(int sig, const StopActions& actions) {
    FireNotice();
    actions.ReleaseSignals();
    logging::Infof("Got signal %d, shutting down...", sig);

    runDetached(wrapUp_);
    actions.Sleep(Timing().WrapUp);

    runDetached(shutdown_);
    StopTiming timing = Timing();
    // Wait is counted from the start of the sequence, so only the part beyond WrapUp is slept: 1 s
    // and 5.5 s give a 4.5 s sleep. When Wait is not above WrapUp, no sleep happens and Kill
    // follows at once.
    if (auto rest = timing.Wait - timing.WrapUp; rest.count() > 0) actions.Sleep(rest);

    logging::Infof("Still alive after %v, going to force kill the process...", timing.Wait);
    actions.Kill(sig);
}

Stopper& Global() {
    static Stopper* stopper = new Stopper();
    return *stopper;
}

}  // namespace ardvel::process
