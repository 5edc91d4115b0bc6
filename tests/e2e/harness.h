// End-to-end harness: starts build/ardvel in a fresh temporary working directory, reads its
// output, speaks raw HTTP/1.1 to it, sends it signals and waits for its exit, every wait
// bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ardvel::e2e {

using namespace std::chrono_literals;

// BinaryPath is the ardvel executable of the same build.
std::string BinaryPath();

// FreePort returns a loopback TCP port that was free a moment ago.
int FreePort();

// TempDir is a fresh directory removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    void WriteFile(const std::string& name, std::string_view content) const;

private:
    std::filesystem::path path_;
};

// ExitStatus: the exit code, or the number of the signal that ended the process.
struct ExitStatus {
    bool Signaled = false;
    int Code = 0;  // exit code, or signal number when Signaled
};

// Process runs a program with captured stdout and stderr. The destructor kills it (SIGKILL)
// when it still runs and reaps it.
class Process {
public:
    static Result<std::unique_ptr<Process>> Start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& workDir);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int Pid() const { return pid_; }
    std::string Stdout() const;
    std::string Stderr() const;
    // WaitForStdout waits until stdout holds needle; false after the bound.
    bool WaitForStdout(std::string_view needle, std::chrono::milliseconds bound = 20s) const;
    bool WaitForStderr(std::string_view needle, std::chrono::milliseconds bound = 20s) const;
    void Signal(int sig) const;
    // Wait waits for the exit and for both output streams to close; nullopt after the bound.
    std::optional<ExitStatus> Wait(std::chrono::milliseconds bound = 20s);

private:
    struct Stream {
        mutable std::mutex Mu;
        mutable std::condition_variable Cv;
        std::string Data;
        bool Closed = false;
        std::thread Reader;
    };
    Process() = default;
    static void readLoop(int fd, Stream& s);
    static bool waitFor(const Stream& s, std::string_view needle, std::chrono::milliseconds bound);

    int pid_ = -1;
    std::optional<ExitStatus> status_;
    Stream out_, err_;
};

// Service is ardvel started in a temporary working directory with a configuration text
// in which "{PORT}" is replaced by a free port.
class Service {
public:
    // Start writes the configuration to "ardvel.yaml" (or configName) and starts the binary
    // with "-f <configName>" followed by extraArgs.
    static Result<std::unique_ptr<Service>> Start(const std::string& configText,
                                                  const std::string& configName = "ardvel.yaml",
                                                  const std::vector<std::string>& extraArgs = {});
    // StartWithArgs starts the binary with exactly args, in a fresh directory.
    static Result<std::unique_ptr<Service>> StartWithArgs(const std::vector<std::string>& args);

    int Port() const { return port_; }
    Process& Proc() { return *proc_; }
    const TempDir& Dir() const { return dir_; }
    // WaitReady waits for the start line and then until the port accepts connections.
    bool WaitReady(std::chrono::milliseconds bound = 30s);

private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<Process> proc_;
};

struct HttpResponse {
    std::string Raw;         // the response as received, head and body
    std::string StatusLine;  // without the line end
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;  // in order, as received
    std::string Body;

    // Header returns the first value of the name (compared without case), or nullopt.
    std::optional<std::string> Header(std::string_view name) const;
};

// Conn is one client TCP connection to the loopback interface.
class Conn {
public:
    static Result<Conn> Dial(int port);
    Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buffer_(std::move(o.buffer_)) {}
    Conn& operator=(Conn&&) = delete;
    ~Conn();

    Result<void> Send(std::string_view data);
    // ReadResponse reads one response; headOnly for answers that carry no body (HEAD).
    Result<HttpResponse> ReadResponse(std::chrono::milliseconds bound = 20s, bool headOnly = false);

private:
    explicit Conn(int fd) : fd_(fd) {}
    Result<std::size_t> readMore(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string buffer_;
};

// RoundTrip opens a connection, sends the raw request and reads one response.
Result<HttpResponse> RoundTrip(int port, std::string_view rawRequest, std::chrono::milliseconds bound = 20s);

// RunCommand runs a shell command and returns its exit code and standard output.
struct CommandResult {
    int Code = -1;
    std::string Output;
};
CommandResult RunCommand(const std::string& command);

}  // namespace ardvel::e2e
