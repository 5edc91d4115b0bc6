/*
 * Supports end-to-end tests of the built server binary. Service fills the {PORT} and {DIR}
 * placeholders of a config, writes it into a fresh TempDir and starts the binary there as a
 * Process. WaitReady then waits for the startup line and a working listener. Process forks and
 * execs a program with stdout and stderr on pipes, each drained by a reader thread into a Stream
 * whose condition variable waiters watch; Wait reaps the child and waits for both pipes to close.
 * Conn and RoundTrip send raw HTTP over loopback and parse one response, and RunCommand captures a
 * shell command's output.
 */
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "base/strings.h"

namespace ardvel::e2e {
namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again: replacing x with xx in "x" gives "xx".
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}

}  // namespace

// The path comes from the ARDVEL_BINARY macro.
std::string BinaryPath() { return ARDVEL_BINARY; }

// Binds port 0 so the kernel picks a loopback port, then closes the socket; a result of 0 means no
// port could be found.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ardvel-e2e-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer with a unique name.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error(errnoText("mkdtemp"));
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

void TempDir::WriteFile(const std::string& name, std::string_view content) const {
    std::ofstream f(path_ / name, std::ios::binary);
    f << content;
}

// ---------------------------------------------------------------------------------------
// Process

Result<std::unique_ptr<Process>> Process::Start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::filesystem::path& workDir) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends out of the executed program. dup2 clears the flag on
    // descriptors 1 and 2, so only those survive the exec.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return MakeError(errnoText("pipe"));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return MakeError(errnoText("pipe"));

    // argv is built before fork, so the child allocates nothing.
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = workDir.string();

    pid_t pid = ::fork();
    if (pid < 0) return MakeError(errnoText("fork"));
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        sigset_t none;
        // The empty set passed to sigprocmask unblocks every signal in the child, whatever the
        // forking thread had blocked.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Status 127 from a failing chdir or execv reaches the parent only through Wait.
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent closed its write ends above, so each reader sees end of file once the child and
    // anything holding its output have exited. The Process is heap-allocated, so the Streams the
    // readers reference do not move.
    std::unique_ptr<Process> p(new Process());
    p->pid_ = pid;
    p->out_.Reader = std::thread(readLoop, outPipe[0], std::ref(p->out_));
    p->err_.Reader = std::thread(readLoop, errPipe[0], std::ref(p->err_));
    return p;
}

// A child that Wait never reaped is killed and reaped first. The readers are joined only after
// that, since they end only when the pipes close.
Process::~Process() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    if (out_.Reader.joinable()) out_.Reader.join();
    if (err_.Reader.joinable()) err_.Reader.join();
}

// Reads interrupted by signals are retried; end of file or an error marks the stream closed and
// wakes every waiter.
void Process::readLoop(int fd, Stream& s) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(s.Mu);
        if (n <= 0) {
            s.Closed = true;
            s.Cv.notify_all();
            break;
        }
        s.Data.append(buf, static_cast<std::size_t>(n));
        s.Cv.notify_all();
    }
    ::close(fd);
}

// Returns true only if the needle appeared. It gives up early once the stream closes without it,
// or when the bound runs out.
bool Process::waitFor(const Stream& s, std::string_view needle, std::chrono::milliseconds bound) {
    std::unique_lock lock(s.Mu);
    return s.Cv.wait_for(lock, bound, [&] { return s.Data.find(needle) != std::string::npos || s.Closed; }) &&
           s.Data.find(needle) != std::string::npos;
}

std::string Process::Stdout() const {
    std::lock_guard lock(out_.Mu);
    return out_.Data;
}

std::string Process::Stderr() const {
    std::lock_guard lock(err_.Mu);
    return err_.Data;
}

bool Process::WaitForStdout(std::string_view needle, std::chrono::milliseconds bound) const {
    return waitFor(out_, needle, bound);
}

bool Process::WaitForStderr(std::string_view needle, std::chrono::milliseconds bound) const {
    return waitFor(err_, needle, bound);
}

// Once the exit is recorded the pid has been reaped and could belong to another process, so no
// signal is sent.
void Process::Signal(int sig) const {
    if (!status_) ::kill(pid_, sig);
}

// Polls for the exit every 10 ms, then waits for both pipes to close, all within one deadline;
// either step timing out gives nullopt. Once a status is recorded, later calls skip the polling.
std::optional<ExitStatus> Process::Wait(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!status_) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Death by a signal is reported with the signal number, and anything else with the
            // exit code.
            status_ = WIFSIGNALED(st) ? ExitStatus{true, WTERMSIG(st)} : ExitStatus{false, WEXITSTATUS(st)};
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);  // polling the exit, bounded by deadline
    }
    for (Stream* s : {&out_, &err_}) {
        std::unique_lock lock(s->Mu);
        if (!s->Cv.wait_until(lock, deadline, [&] { return s->Closed; })) return std::nullopt;
    }
    return status_;
}

// ---------------------------------------------------------------------------------------
// Service

Result<std::unique_ptr<Service>> Service::Start(const std::string& configText, const std::string& configName,
                                                const std::vector<std::string>& extraArgs) {
    std::unique_ptr<Service> s(new Service());
    s->port_ = FreePort();
    if (s->port_ == 0) return MakeError("no free port");
    std::string text = configText;
    // The placeholders are filled before the config is written into the temp directory. That
    // directory is also the working directory, so -f takes the bare name.
    replaceAll(text, "{PORT}", std::to_string(s->port_));
    replaceAll(text, "{DIR}", s->dir_.Path().string());
    s->dir_.WriteFile(configName, text);
    std::vector<std::string> args{"-f", configName};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto p = Process::Start(BinaryPath(), args, s->dir_.Path());
    if (!p) return MakeError(p.error());
    s->proc_ = std::move(*p);
    return s;
}

// No port is chosen here, and args are passed to the binary as given.
Result<std::unique_ptr<Service>> Service::StartWithArgs(const std::vector<std::string>& args) {
    std::unique_ptr<Service> s(new Service());
    auto p = Process::Start(BinaryPath(), args, s->dir_.Path());
    if (!p) return MakeError(p.error());
    s->proc_ = std::move(*p);
    return s;
}

// The startup line alone is not enough, so the loop then dials within the same deadline until a
// connection succeeds; the probe connection closes as it leaves scope.
bool Service::WaitReady(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (!proc_->WaitForStdout("Starting server at ", bound)) return false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto c = Conn::Dial(port_)) return true;
        std::this_thread::sleep_for(10ms);  // polling the listener, bounded by deadline
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// HTTP

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
    // Names compare case-insensitively, and the first match wins.
    for (const auto& [k, v] : Headers)
        if (EqualFold(k, name)) return v;
    return std::nullopt;
}

Result<Conn> Conn::Dial(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return MakeError(errnoText("socket"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is captured before close, which could overwrite it.
        std::string e = errnoText("connect");
        ::close(fd);
        return MakeError(e);
    }
    return Conn(fd);
}

Conn::~Conn() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> Conn::Send(std::string_view data) {
    while (!data.empty()) {
        // Partial sends are resumed. MSG_NOSIGNAL makes a closed peer return an error instead of
        // raising SIGPIPE.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return MakeError(errnoText("send"));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok();
}

// Waits in poll for at most the remaining time, then appends one recv to buffer_ and returns its
// size; 0 means the peer closed. Less than 1 ms left counts as timed out.
Result<std::size_t> Conn::readMore(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return MakeError("timed out");
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return MakeError(errnoText("poll"));
        if (r == 0) return MakeError("timed out");
        char buf[8192];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return MakeError(errnoText("recv"));
        buffer_.append(buf, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
}

// buffer_ can already hold bytes read past an earlier response. The bytes consumed here are erased
// at the end, so the next call starts at the following response.
Result<HttpResponse> Conn::ReadResponse(std::chrono::milliseconds bound, bool headOnly) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        auto n = readMore(deadline);
        if (!n) return MakeError(n.error());
        if (*n == 0) return MakeError("connection closed before the response head");
    }
    HttpResponse res;
    std::string head = buffer_.substr(0, headEnd);
    std::size_t pos = head.find("\r\n");
    res.StatusLine = head.substr(0, pos);
    // The code sits nine characters in, after "HTTP/1.1 ", and needs at least the 12 characters up
    // to its end: "HTTP/1.1 404 Not Found" gives 404.
    if (res.StatusLine.size() < 12) return MakeError("bad status line: " + res.StatusLine);
    res.Status = std::atoi(res.StatusLine.c_str() + 9);
    // pos marks the CRLF before each header line. The last line has no CRLF after it in head, so
    // pos becomes npos and the loop ends.
    while (pos != std::string::npos && pos < head.size()) {
        std::size_t start = pos + 2;
        std::size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        pos = end;
        auto colon = line.find(':');
        if (colon == std::string::npos) return MakeError("bad header line: " + line);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        res.Headers.emplace_back(line.substr(0, colon), value);
    }
    std::size_t bodyStart = headEnd + 4;
    auto length = res.Header("Content-Length");
    // Replies to HEAD, and 204, 304 and 1xx replies, carry no body even when they send a
    // Content-Length.
    bool noBody =
        headOnly || res.Status == 204 || res.Status == 304 || (res.Status >= 100 && res.Status < 200);
    std::size_t total;
    if (noBody) {
        total = bodyStart;
    } else if (length) {
        total = bodyStart + std::strtoull(length->c_str(), nullptr, 10);
        while (buffer_.size() < total) {
            auto n = readMore(deadline);
            if (!n) return MakeError(n.error());
            if (*n == 0) return MakeError("connection closed inside the body");
        }
    } else if (auto te = res.Header("Transfer-Encoding"); te && EqualFold(*te, "chunked")) {
        std::size_t p = bodyStart;
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = buffer_.find("\r\n", p)) == std::string::npos) {
                auto n = readMore(deadline);
                if (!n) return MakeError(n.error());
                if (*n == 0) return MakeError("connection closed inside a chunk");
            }
            std::size_t size = std::strtoull(buffer_.c_str() + p, nullptr, 16);
            // need covers the size line, the chunk data and its CRLF. For
            // "5\r\nhello\r\n0\r\n\r\n" the first chunk needs 10 bytes past the body start and the
            // final zero chunk 5 more, 15 in all.
            std::size_t need = lineEnd + 2 + size + 2;
            while (buffer_.size() < need) {
                auto n = readMore(deadline);
                if (!n) return MakeError(n.error());
                if (*n == 0) return MakeError("connection closed inside a chunk");
            }
            res.Body += buffer_.substr(lineEnd + 2, size);
            p = need;
            if (size == 0) break;
        }
        total = p;
        res.Raw = buffer_.substr(0, total);
        buffer_.erase(0, total);
        return res;
    } else {
        // Without a length or chunking, the body runs until the peer closes.
        for (;;) {
            auto n = readMore(deadline);
            if (!n) return MakeError(n.error());
            if (*n == 0) break;
        }
        total = buffer_.size();
    }
    res.Body = buffer_.substr(bodyStart, total - bodyStart);
    res.Raw = buffer_.substr(0, total);
    buffer_.erase(0, total);
    return res;
}

Result<HttpResponse> RoundTrip(int port, std::string_view rawRequest, std::chrono::milliseconds bound) {
    auto c = Conn::Dial(port);
    if (!c) return MakeError(c.error());
    if (auto s = c->Send(rawRequest); !s) return MakeError(s.error());
    // A HEAD request is read without a body, since the length in its reply describes no bytes that
    // are sent.
    bool head = rawRequest.starts_with("HEAD ");
    return c->ReadResponse(bound, head);
}

CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    // Runs through the shell and captures only standard output; a failed popen returns the result
    // untouched.
    FILE* f = ::popen(command.c_str(), "r");
    if (f == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.Output.append(buf, n);
    int st = ::pclose(f);
    // A command ended by a signal gives -1.
    r.Code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace ardvel::e2e
