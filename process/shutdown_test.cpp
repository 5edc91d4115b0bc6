#include "process/shutdown.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ardvel::process {
namespace {

using namespace std::chrono_literals;

// Child runs body in a forked process whose signal handling starts first, as in main; the
// child reports progress by writing bytes to a pipe.
struct Child {
    pid_t Pid = -1;
    int Progress = -1;  // read end
};

template <class F>
Child forkChild(F body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        StartSignalHandling();
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    return Child{pid, fds[0]};
}

// readByte waits for one progress byte, at most 10 s.
bool readByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 10000) == 1 && ::read(fd, &c, 1) == 1;
}

// waitExit waits for the child's end, at most 20 s; returns the raw wait status or -1.
int waitExit(pid_t pid) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return st;
        std::this_thread::sleep_for(5ms);  // polling the exit, bounded
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

void writeByte(int fd) { [[maybe_unused]] auto n = ::write(fd, "x", 1); }

TEST(SignalHandlingTest, StopRunsShutdownListenersAndLetsMainReturn) {
    Child c = forkChild([](int progress) {
        SetStopTiming(10ms, 10s);
        auto wait = AddShutdownListener([] {});
        writeByte(progress);
        wait();  // returns once the shutdown listeners have run
        ::_exit(Stopping() ? 0 : 3);
    });
    ASSERT_TRUE(readByte(c.Progress));
    ::kill(c.Pid, SIGTERM);
    int st = waitExit(c.Pid);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(SignalHandlingTest, StuckShutdownIsEndedByTheResentSignal) {
    Child c = forkChild([](int progress) {
        SetStopTiming(10ms, 50ms);
        AddShutdownListener([] { std::this_thread::sleep_for(30s); });
        writeByte(progress);
        std::this_thread::sleep_for(30s);
    });
    ASSERT_TRUE(readByte(c.Progress));
    ::kill(c.Pid, SIGINT);
    int st = waitExit(c.Pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGINT);
}

TEST(SignalHandlingTest, SecondStopSignalEndsAtOnceAndUserSignalsAreIgnored) {
    Child c = forkChild([](int progress) {
        SetStopTiming(30s, 60s);
        AddWrapUpListener([progress] { writeByte(progress); });  // runs after the release
        writeByte(progress);
        std::this_thread::sleep_for(60s);
    });
    ASSERT_TRUE(readByte(c.Progress));
    ::kill(c.Pid, SIGTERM);
    ASSERT_TRUE(readByte(c.Progress));
    ::kill(c.Pid, SIGUSR1);
    ::kill(c.Pid, SIGUSR2);
    ::kill(c.Pid, SIGTERM);
    int st = waitExit(c.Pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
}

TEST(SignalHandlingTest, UserSignalsReachTheHookWhileServing) {
    Child c = forkChild([](int progress) {
        SetUserSignalHandler([progress](int sig) {
            if (sig == SIGUSR2) writeByte(progress);
        });
        writeByte(progress);
        std::this_thread::sleep_for(30s);
    });
    ASSERT_TRUE(readByte(c.Progress));
    ::kill(c.Pid, SIGUSR1);  // no effect on the process
    ::kill(c.Pid, SIGUSR2);
    EXPECT_TRUE(readByte(c.Progress));
    ::kill(c.Pid, SIGKILL);
    waitExit(c.Pid);
}

}  // namespace
}  // namespace ardvel::process
