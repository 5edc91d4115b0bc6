#include "process/shutdown.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "logging/logger.h"
#include "process/stopper.h"

namespace ardvel::process {
namespace {

std::mutex gUserMu;
std::function<void(int)>* gUserHandler = nullptr;  // leaked: the signal task may outlive main

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

// releaseSignals runs on the signal task, the only thread that may unblock the signals:
// the stop signals take their default action (the process ends as killed by them) and the
// user signals are ignored, which also drops any that are pending.
void releaseSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ign = dfl;
    ign.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ign, nullptr);
    sigaction(SIGUSR2, &ign, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    sigaction(SIGINT, &dfl, nullptr);
    sigset_t set = handledSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void runUserHandler(int sig) {
    std::function<void(int)> handler;
    {
        std::lock_guard lock(gUserMu);
        if (gUserHandler != nullptr) handler = *gUserHandler;
    }
    if (!handler) return;
    try {
        handler(sig);
    } catch (const std::exception& e) {
        logging::Errorf("%s", e.what());
    }
}

void signalLoop(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGTERM || sig == SIGINT) {
            StopActions actions{
                [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
                releaseSignals,
                [](int s) { ::kill(::getpid(), s); },
            };
            Global().GracefulStop(sig, actions);
            return;  // the graceful stop never goes back to signal handling
        }
        runUserHandler(sig);
    }
}

}  // namespace

void StartSignalHandling() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocked here, before any other thread starts, so that every later thread inherits
        // the mask and only the signal task receives these signals.
        sigset_t set = handledSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(signalLoop, set).detach();
    });
}

void SetUserSignalHandler(std::function<void(int)> handler) {
    std::lock_guard lock(gUserMu);
    if (gUserHandler == nullptr) gUserHandler = new std::function<void(int)>();
    *gUserHandler = std::move(handler);
}

void SetStopTiming(std::chrono::nanoseconds wrapUp, std::chrono::nanoseconds wait) {
    Global().SetTiming(wrapUp, wait);
}

std::function<void()> AddShutdownListener(std::function<void()> listener) {
    return Global().AddShutdownListener(std::move(listener));
}

std::function<void()> AddWrapUpListener(std::function<void()> listener) {
    return Global().AddWrapUpListener(std::move(listener));
}

bool Stopping() noexcept { return Global().Stopping(); }

void OnStop(std::function<void()> callback) { Global().OnStop(std::move(callback)); }

}  // namespace ardvel::process
