/*
 * Runs a batch of callbacks side by side and lets callers block until every added callback has
 * finished. Add raises a counter in the shared Pending before storing the callback. Each run in
 * Run lowers the counter after its callback returns or throws, and wakes the waiters when it
 * reaches zero. The waiters hold Pending themselves, so they do not depend on the list staying
 * alive.
 */
#include "process/listeners.h"

#include <exception>
#include <system_error>
#include <thread>

#include "logging/logger.h"

namespace ardvel::process {

std::function<void()> ListenerList::Add(std::function<void()> listener) {
    {
        // The count rises before the push, so a waiter never sees zero while this listener is
        // stored but has not run; with nothing added, the count is zero and a wait returns at
        // once.
        std::lock_guard lock(pending_->Mu);
        pending_->Count++;
    }
    {
        std::lock_guard lock(mu_);
        listeners_.push_back(std::move(listener));
    }
    return [pending = pending_] {
        std::unique_lock lock(pending->Mu);
        pending->Done.wait(lock, [&] { return pending->Count == 0; });
    };
}

void ListenerList::Run() {
    std::lock_guard lock(mu_);
    std::vector<std::thread> threads;
    threads.reserve(listeners_.size());
    for (auto& listener : listeners_) {
        auto run = [&listener, pending = pending_] {
            try {
                listener();
            } catch (const std::exception& e) {
                logging::Errorf("%s", e.what());
            } catch (...) {
                logging::Error("listener failed with an unknown exception");
            }
            std::lock_guard plock(pending->Mu);
            if (--pending->Count == 0) pending->Done.notify_all();
        };
        try {
            threads.emplace_back(run);
        } catch (const std::system_error&) {
            run();  // no thread to spare: the listener still runs, only not alongside
        }
    }
    for (auto& t : threads) t.join();
    listeners_.clear();
}

}  // namespace ardvel::process
