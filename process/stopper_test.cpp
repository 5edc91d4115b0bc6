/*
 * Tests the stop sequence with recorded fake actions, the timing rules, the once-only notice and
 * the listener lists. Events collects labelled steps from any thread under a mutex. fakeActions
 * makes each Sleep first call the next wait operation and then record itself. As a result, the
 * records of listeners started before a sleep always come before that sleep's record.
 */
#include "process/stopper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/duration.h"

namespace ardvel::process {
namespace {

using namespace std::chrono_literals;

// Events records what the stop sequence did, from any thread, in order.
class Events {
public:
    void Add(std::string e) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(e));
    }
    std::vector<std::string> Get() {
        std::lock_guard lock(mu_);
        return events_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> events_;
};

// fakeActions records each step; each sleep lets the listeners started before it finish,
// as real time would, so that the order of the records is fixed.
StopActions fakeActions(Events& ev, std::vector<std::function<void()>> waits) {
    // The index lives behind a pointer so the non-mutable lambda can advance it: the first sleep
    // waits on the first operation, the second on the second, and later sleeps wait on nothing.
    auto next = std::make_shared<std::size_t>(0);
    return StopActions{
        [&ev, waits, next](std::chrono::nanoseconds d) {
            if (*next < waits.size()) waits[(*next)++]();
            ev.Add("sleep " + FormatDuration(d));
        },
        [&ev] { ev.Add("release"); },
        [&ev](int sig) { ev.Add("kill " + std::to_string(sig)); },
    };
}

TEST(StopperTest, GracefulStopRunsStepsInOrderWithDefaultTiming) {
    Stopper s;
    Events ev;
    s.SetTiming(0ns, -1ns);  // not positive: the built-in times stay
    s.OnStop([&] { ev.Add("notice"); });
    auto waitWrapUp = s.AddWrapUpListener([&] { ev.Add("wrap-up listener"); });
    auto waitShutdown = s.AddShutdownListener([&] { ev.Add("shutdown listener"); });

    s.GracefulStop(15, fakeActions(ev, {waitWrapUp, waitShutdown}));

    EXPECT_TRUE(s.Stopping());
    // The notice comes before the release because FireNotice runs first. The second sleep is 4.5
    // s: the default 5.5 s wait less the 1 s wrap-up already slept.
    EXPECT_EQ(ev.Get(), (std::vector<std::string>{"notice", "release", "wrap-up listener", "sleep 1s",
                                                  "shutdown listener", "sleep 4.5s", "kill 15"}));
}

TEST(StopperTest, WaitNotAboveWrapUpKillsRightAfterStartingShutdown) {
    Stopper s;
    Events ev;
    s.SetTiming(3s, 2s);
    EXPECT_EQ(s.Timing().WrapUp, 3s);
    EXPECT_EQ(s.Timing().Wait, 2s);
    s.GracefulStop(2, fakeActions(ev, {}));
    // Wait 2 s less WrapUp 3 s is negative, so no second sleep is recorded; with no listeners
    // added, only release, one sleep and kill remain.
    EXPECT_EQ(ev.Get(), (std::vector<std::string>{"release", "sleep 3s", "kill 2"}));
}

TEST(StopperTest, SetTimingReplacesOnlyPositiveValues) {
    Stopper s;
    s.SetTiming(2s, 0ns);
    EXPECT_EQ(s.Timing().WrapUp, 2s);
    EXPECT_EQ(s.Timing().Wait, 5500ms);
    s.SetTiming(-1s, 7s);
    EXPECT_EQ(s.Timing().WrapUp, 2s);
    EXPECT_EQ(s.Timing().Wait, 7s);
}

TEST(StopperTest, NoticeFiresOnceAndLateCallbacksRunAtOnce) {
    Stopper s;
    int early = 0, late = 0;
    s.OnStop([&] { early++; });
    EXPECT_FALSE(s.Stopping());
    s.FireNotice();
    s.FireNotice();
    EXPECT_EQ(early, 1);
    s.OnStop([&] { late++; });
    // The second FireNotice stops at the exchange, so early stays 1. late runs inside OnStop
    // because the notice has already fired.
    EXPECT_EQ(late, 1);
}

TEST(ListenerListTest, RunsListenersConcurrently) {
    ListenerList list;
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    bool bothSeen[2] = {false, false};
    for (int i = 0; i < 2; i++) {
        list.Add([&, i] {
            std::unique_lock lock(mu);
            arrived++;
            cv.notify_all();
            // Run one after the other, neither would see the other arrive.
            bothSeen[i] = cv.wait_for(lock, 10s, [&] { return arrived == 2; });
        });
    }
    list.Run();
    EXPECT_TRUE(bothSeen[0]);
    EXPECT_TRUE(bothSeen[1]);
}

TEST(ListenerListTest, FailingListenerDoesNotStopOthersAndRunEmptiesTheList) {
    ListenerList list;
    int runs = 0;
    list.Add([] { throw std::runtime_error("boom"); });
    auto wait = list.Add([&] { runs++; });
    list.Run();
    // Each listener lowers the pending count even when it throws, because Run catches and logs the
    // exception before the decrement.
    wait();  // returns: every listener has run, the failing one included
    EXPECT_EQ(runs, 1);
    // The first Run cleared the list, so this one starts nothing and runs stays 1.
    list.Run();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace ardvel::process
