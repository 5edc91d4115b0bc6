/*
 * Sends every record through one path. Enabled tests the kind against the atomic threshold and
 * stat flag. Writef formats the message into a per-thread buffer, and WriteText builds a Record
 * with the request's fields, trace and span. It encodes the Record with the settings in force into
 * a second per-thread buffer, and emit hands the line to the output in force or to the console.
 * SetUp, serialized by a mutex and a done flag, publishes settings and a file output with release
 * stores that writers read with acquire loads. Replaced objects stay owned by State. Stack adds a
 * cooldown that counts dropped stack records.
 */
#include "logging/logger.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>

#include "logging/encoder.h"
#include "logging/fileoutput.h"
#include "logging/stack.h"
#include "logging/testhooks.h"

namespace ardvel::logging {
namespace detail {
// Shared by every copy of a RequestLogger and never changed after it is built; WithFields and
// WithDuration copy it before changing it, so a parent logger keeps its own fields and duration.
struct RequestState {
    Context Ctx;
    std::vector<Field> Fields;
    std::optional<std::chrono::nanoseconds> Duration;
};
}  // namespace detail

namespace {

// The values read on every record are plain atomics so that the level test costs two loads.
constinit std::atomic<int> gThreshold{static_cast<int>(Level::Debug)};
// SetUp clears this when conf.Stat is false, and only testhooks::Reset sets it again; while it is
// false, Enabled refuses every Stat record.
constinit std::atomic<bool> gStatOn{true};
// Null means the system clock; a test function set here drives record times and the stack
// cooldown.
constinit std::atomic<testhooks::NowFn> gClock{nullptr};
// Null means defaultSettings, a default-constructed EncodeSettings, which is in force until SetUp
// publishes its own.
constinit std::atomic<const EncodeSettings*> gEncode{nullptr};
// The output in force; null means the console. Outputs and settings that were replaced stay
// alive (in State) until the process ends, so a record that fetched one just before a
// replacement never touches freed memory.
constinit std::atomic<Output*> gOutput{nullptr};
// Set from StackCooldownMillis only once a file output has opened; zero or a negative value turns
// the cooldown off.
constinit std::atomic<std::int64_t> gStackCooldownMs{0};
constexpr std::int64_t kNoStackYet = INT64_MIN;
// Starting at kNoStackYet lets the first stack record through whatever the clock reads, including
// a test clock near zero.
constinit std::atomic<std::int64_t> gLastStackMs{kNoStackYet};
// Stack records dropped by the cooldown since the last one that passed; the next record that
// passes reports the count and zeroes it.
constinit std::atomic<std::int64_t> gDiscardedStacks{0};
constinit std::atomic<int> gConsoleOut{STDOUT_FILENO};
constinit std::atomic<int> gConsoleErr{STDERR_FILENO};
// -1 leaves terminalColours to detect the answer; 0 or 1, set by testhooks::SetColor, force it.
constinit std::atomic<int> gColorAnswer{-1};

// Allocated once and never deleted, so the reference stays valid for records written during static
// destruction.
const EncodeSettings& defaultSettings() {
    static const EncodeSettings* s = new EncodeSettings();
    return *s;
}

const EncodeSettings& settings() {
    // Acquire pairs with SetUp's release store, so a writer never sees a published pointer before
    // the fields it points to.
    const EncodeSettings* s = gEncode.load(std::memory_order_acquire);
    return s != nullptr ? *s : defaultSettings();
}

// Loops because write may take fewer bytes than given, and retries when interrupted. Any other
// error or a zero return ends the loop silently and leaves the rest unwritten.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Console writes each record with one call under the stream's lock, so records never
// interleave, also when the stream is a pipe and the record is longer than its atomic size.
class ConsoleOutput : public Output {
public:
    // Debug, Info and Stat go to standard output and every other kind to standard error. Each
    // stream has its own mutex, so the two streams never wait for each other. It always returns
    // true, so emit never falls back from the console.
    bool Write(Kind kind, std::string_view line) override {
        bool out = kind == Kind::Debug || kind == Kind::Info || kind == Kind::Stat;
        std::lock_guard lock(out ? outMu_ : errMu_);
        writeAll(
            out ? gConsoleOut.load(std::memory_order_relaxed) : gConsoleErr.load(std::memory_order_relaxed),
            line);
        return true;
    }
    // False, so Stack applies no cooldown while the console is the output.
    bool LimitsStacks() const override { return false; }
    Result<void> Close() override { return Ok(); }

    // Takes the same lock as Write on standard error, so a report never splits a record on that
    // stream.
    void WriteErr(std::string_view text) {
        std::lock_guard lock(errMu_);
        writeAll(gConsoleErr.load(std::memory_order_relaxed), text);
    }

private:
    std::mutex outMu_;
    std::mutex errMu_;
};

// Accepts each line and drops it, so encoding is done in full but nothing is written.
class NullOutput : public Output {
public:
    bool Write(Kind, std::string_view) override { return true; }
    bool LimitsStacks() const override { return false; }
    Result<void> Close() override { return Ok(); }
};

// SetUpMu serializes SetUp, Close and Reset. Outputs and Settings own every output and every
// settings object ever published, so a pointer loaded from gOutput or gEncode stays valid.
struct State {
    ConsoleOutput Console;
    std::mutex SetUpMu;
    bool SetUpDone = false;
    std::vector<std::unique_ptr<Output>> Outputs;
    std::vector<std::unique_ptr<EncodeSettings>> Settings;
};

// Never deleted, so records written during static destruction still find the console and its
// mutexes.
State& state() {
    static State* s = new State();
    return *s;
}

// Unless a test forced an answer, the answer is computed once per process. For example, TERM=dumb
// gives false even on a terminal.
bool terminalColours() {
    int forced = gColorAnswer.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1;
    static const bool answer = [] {
        const char* noColor = std::getenv("NO_COLOR");
        const char* term = std::getenv("TERM");
        return ::isatty(STDOUT_FILENO) == 1 && (noColor == nullptr || *noColor == '\0') &&
               (term == nullptr || std::string_view(term) != "dumb");
    }();
    return answer;
}

// Only these exact lower-case words match. Anything else, including an empty text, gives nullopt,
// and SetUp then leaves the threshold as it was.
std::optional<Level> levelOf(std::string_view word) {
    if (word == "debug") return Level::Debug;
    if (word == "info") return Level::Info;
    if (word == "error") return Level::Error;
    if (word == "severe") return Level::Severe;
    return std::nullopt;
}

std::string hostName() {
    char buf[256] = {};
    // Passing the size minus one into the zeroed buffer keeps a final zero even when the name is
    // cut short.
    if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0') return buf;
    // When there is no host name, 32 hex digits from four random 32-bit draws stand in, giving
    // this process its own folder in volume mode.
    std::random_device rd;
    std::string id;
    for (int i = 0; i < 4; i++) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(rd()));
        id += part;
    }
    return id;
}

// Skips empty parts and adds a slash only where the text so far lacks one: {"/logs/", "", "svc",
// "h1"} gives "/logs/svc/h1".
std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) {
        if (p.empty()) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += p;
    }
    return out;
}

// An empty id also counts as zero, since find_first_not_of then returns npos; "0000" and "" are
// both left out of the record.
bool isZeroId(std::string_view id) { return id.find_first_not_of('0') == std::string_view::npos; }

// Reads the time through Now, so a test clock also drives the stack cooldown.
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
}

// The buffers each thread formats and encodes its records into, reused from record to record.
thread_local std::string tLine;
// Kept apart from tLine because Writef passes this content as a view into WriteText, which encodes
// into tLine; one shared buffer would be overwritten while it is read.
thread_local std::string tContent;

// appendSimpleFormat formats the common messages (%s and %v of texts, %d and %v of integers,
// %%) straight into out; it returns false for anything else, which Sprintf then formats, so
// the text is always Sprintf's.
bool appendSimpleFormat(std::string& out, std::string_view format, std::initializer_list<FormatArg> args) {
    // Walks the format once, copying literal text and taking one argument per verb: "id %d of %s"
    // with (7, "x") gives "id 7 of x". "%5d" fails, since '5' is not a handled verb.
    auto next = args.begin();
    std::size_t i = 0;
    while (i < format.size()) {
        std::size_t pct = format.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, pct - i));
        // A lone '%' at the end is left for Sprintf.
        if (pct + 1 >= format.size()) return false;
        char verb = format[pct + 1];
        i = pct + 2;
        if (verb == '%') {
            out += '%';
            continue;
        }
        if ((verb != 's' && verb != 'd' && verb != 'v') || next == args.end()) return false;
        const FormatArg& a = *next++;
        char buf[24];
        // A text given to %d, an integer given to %s, or any other argument kind returns false, so
        // Sprintf decides the output.
        switch (a.kind()) {
            case FormatArg::Kind::Text:
                if (verb == 'd') return false;
                out.append(a.text());
                break;
            case FormatArg::Kind::Int:
            case FormatArg::Kind::Uint: {
                if (verb == 's') return false;
                auto r = a.kind() == FormatArg::Kind::Int
                             ? std::to_chars(buf, buf + sizeof buf, a.integer())
                             : std::to_chars(buf, buf + sizeof buf, a.unsignedInteger());
                // 24 bytes hold the 20 digits of the largest uint64 and the sign and 19 digits of
                // INT64_MIN.
                out.append(buf, r.ptr);
                break;
            }
            default:
                return false;
        }
    }
    // Arguments left over also give false, so Sprintf renders them in its own way.
    return next == args.end();
}

void emit(Kind kind, std::string_view line) {
    Output* o = gOutput.load(std::memory_order_acquire);
    // If Write returns false, the output refused the line, and it goes to the console instead.
    if (o == nullptr || !o->Write(kind, line)) state().Console.Write(kind, line);
}

}  // namespace

TimePoint Now() noexcept {
    testhooks::NowFn fn = gClock.load(std::memory_order_relaxed);
    return fn != nullptr ? fn() : std::chrono::system_clock::now();
}

// Adds the local stamp and a blank in front, and a final line feed if missing. It writes to
// standard error directly, bypassing the threshold and the output in force.
void ReportToStderr(std::string_view text) {
    std::string entry = LocalStamp(Now());
    entry += ' ';
    entry += text;
    if (entry.empty() || entry.back() != '\n') entry += '\n';
    state().Console.WriteErr(entry);
}

// Debug maps to 0, Info and Stat to 1, and Error, Stack and Slow to 2. With threshold Error (2),
// Info gives 1 >= 2, which is false, while Slow gives 2 >= 2, which is true.
bool Enabled(Kind kind) noexcept {
    int level;
    switch (kind) {
        case Kind::Debug:
            level = 0;
            break;
        case Kind::Info:
            level = 1;
            break;
        case Kind::Stat:
            if (!gStatOn.load(std::memory_order_relaxed)) return false;
            level = 1;
            break;
        case Kind::Severe:
            return true;
        default:
            level = 2;
            break;
    }
    return level >= gThreshold.load(std::memory_order_relaxed);
}

bool ColorsInForce() noexcept { return settings().Plain && terminalColours(); }

// Owns the content, so it stays alive while WriteText borrows it.
void detail::Write(Kind kind, std::string content, const SourceLocation* where,
                   const RequestState* request, const std::vector<Field>* extra) {
    WriteText(kind, content, where, request, extra);
}

void detail::Writef(Kind kind, std::string_view format, std::initializer_list<FormatArg> args,
                    const SourceLocation* where, const RequestState* request,
                    const std::vector<Field>* extra) {
    std::string& content = tContent;
    // Clearing keeps the capacity, so repeated records reuse the buffer without allocating.
    content.clear();
    if (!appendSimpleFormat(content, format, args)) {
        // Clears again to drop whatever the fast path had appended before it gave up.
        content.clear();
        content += Sprintf(format, args);
    }
    WriteText(kind, content, where, request, extra);
    // Releases a buffer grown past kQueueBytes, so one huge record does not keep that much memory
    // per thread.
    if (content.capacity() > kQueueBytes) std::string().swap(content);
}

void detail::WriteText(Kind kind, std::string_view content, const SourceLocation* where,
                       const RequestState* request, const std::vector<Field>* extra) {
    // The Record only points into the request state and the caller's fields; they need to live
    // only until Encode returns.
    Record r;
    r.What = kind;
    r.Content = content;
    r.Time = Now();
    r.Where = where;
    r.Extra = extra;
    if (request != nullptr) {
        r.Own = &request->Fields;
        if (request->Duration) {
            r.HasDuration = true;
            r.Duration = *request->Duration;
        }
        const std::string& trace = request->Ctx.TraceId();
        const std::string& span = request->Ctx.SpanId();
        if (!isZeroId(trace)) r.Trace = trace;
        if (!isZeroId(span)) r.Span = span;
    }
    std::string& line = tLine;
    line.clear();
    Encode(settings(), r, line);
    emit(kind, line);
    if (line.capacity() > kQueueBytes) std::string().swap(line);
}

// The cooldown applies only when the output limits stacks and the cooldown is positive. With a
// cooldown of 1000 and the last pass at 5000, a stack at 5800 is dropped and counted, and one at
// 6001 passes. Of several threads racing, the compare-exchange lets one through and counts the
// rest as dropped.
void Stack(Msg m) {
    if (!Enabled(Kind::Stack)) return;
    Output* o = gOutput.load(std::memory_order_acquire);
    std::int64_t cooldown = gStackCooldownMs.load(std::memory_order_relaxed);
    if (o != nullptr && o->LimitsStacks() && cooldown > 0) {
        std::int64_t now = nowMillis();
        std::int64_t last = gLastStackMs.load(std::memory_order_relaxed);
        if ((last != kNoStackYet && now - last <= cooldown) ||
            !gLastStackMs.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
            gDiscardedStacks.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The exchange to zero claims the count once, so the dropped records are reported a single
        // time, at the caller's place.
        if (std::int64_t n = gDiscardedStacks.exchange(0, std::memory_order_relaxed); n > 0) {
            detail::Write(Kind::Error, Format("Discarded %d error messages", n), &m.Where, nullptr, nullptr);
        }
    }
    std::string content(m.Text);
    content += '\n';
    content += CurrentStack(1);
    detail::Write(Kind::Stack, std::move(content), nullptr, nullptr, nullptr);
}

void Severe(std::string_view text) {
    detail::Write(Kind::Severe, std::string(text), nullptr, nullptr, nullptr);
}

// Each logger starts with no fields and no duration.
RequestLogger::RequestLogger(const Context& ctx)
    : state_(std::make_shared<detail::RequestState>(detail::RequestState{ctx, {}, std::nullopt})) {}

// Appends after the copied fields without removing duplicate keys, so a repeated key appears
// twice.
RequestLogger RequestLogger::WithFields(std::vector<Field> fields) const {
    auto s = std::make_shared<detail::RequestState>(*state_);
    for (auto& f : fields) s->Fields.push_back(std::move(f));
    RequestLogger l = *this;
    l.state_ = std::move(s);
    return l;
}

// Replaces any duration inherited from the parent.
RequestLogger RequestLogger::WithDuration(std::chrono::nanoseconds d) const {
    auto s = std::make_shared<detail::RequestState>(*state_);
    s->Duration = d;
    RequestLogger l = *this;
    l.state_ = std::move(s);
    return l;
}

Result<void> SetUp(const LogConf& conf) {
    State& st = state();
    std::lock_guard lock(st.SetUpMu);
    // SetUpDone is set before any check, so a call that fails also counts, and later calls return
    // Ok without applying anything.
    if (st.SetUpDone) return Ok();
    st.SetUpDone = true;

    // An unknown level word leaves the threshold unchanged.
    if (auto level = levelOf(conf.Level))
        gThreshold.store(static_cast<int>(*level), std::memory_order_relaxed);
    if (!conf.Stat) gStatOn.store(false, std::memory_order_relaxed);

    auto enc = std::make_unique<EncodeSettings>();
    enc->Key = Keys::From(conf.Keys);
    if (!conf.TimeFormat.empty()) enc->Time = TimeFormat(conf.TimeFormat);
    enc->MaxContent = conf.MaxContentLength;
    enc->Plain = conf.Encoding == "plain";
    enc->Color = enc->Plain && terminalColours();
    // Settings are published before the mode is checked, so console mode and a failing file set-up
    // both keep them.
    gEncode.store(enc.get(), std::memory_order_release);
    st.Settings.push_back(std::move(enc));

    std::string dir;
    if (conf.Mode == "file") {
        dir = conf.Path;
    } else if (conf.Mode == "volume") {
        if (conf.ServiceName.empty()) return MakeError("log service name must be set");
        dir = joinPath({conf.Path, conf.ServiceName, hostName()});
    } else {
        // Any mode other than "file" or "volume", including empty, stays on the console.
        return Ok();
    }
    if (dir.empty()) return MakeError("log path must be set");

    RotationSettings rs;
    // Any Rotation other than "size", including empty, means daily rotation.
    rs.Kind = conf.Rotation == "size" ? RotationKind::Size : RotationKind::Daily;
    rs.MaxSizeMB = conf.MaxSize;
    rs.KeepDays = conf.KeepDays;
    rs.MaxBackups = conf.MaxBackups;
    rs.Compress = conf.Compress;
    rs.FileTime = std::make_shared<TimeFormat>(
        conf.FileTimeFormat.empty() ? kDefaultFileTimeFormat : std::string_view(conf.FileTimeFormat));
    auto out = FileOutput::Open(dir, rs);
    // On failure no output is published and the cooldown stays unset, so records keep going to the
    // console.
    if (!out) return Unexpected{out.error()};
    // The cooldown is stored before the output is published, so Stack never sees the new output
    // with a stale cooldown.
    gStackCooldownMs.store(conf.StackCooldownMillis, std::memory_order_relaxed);
    gOutput.store(out->get(), std::memory_order_release);
    st.Outputs.push_back(std::move(*out));
    return Ok();
}

void Close() {
    State& st = state();
    std::lock_guard lock(st.SetUpMu);
    // The exchange lets only one caller close a given output; the object itself stays owned by
    // State.
    Output* o = gOutput.exchange(nullptr, std::memory_order_acq_rel);
    if (o != nullptr) (void)o->Close();
}

void FailSetUp(const std::string& error) {
    std::string stack = CurrentStack(1);
    while (!stack.empty() && stack.back() == '\n') stack.pop_back();
    std::string text = error + "\n\n" + stack;
    ReportToStderr(text);
    // The severe record is written before Close, so it still reaches the file output.
    Severe(text);
    Close();
    std::exit(1);
}

namespace testhooks {

void SetClock(NowFn fn) { gClock.store(fn, std::memory_order_relaxed); }

void SetConsole(int out, int err) {
    // A negative descriptor restores the standard one.
    gConsoleOut.store(out >= 0 ? out : STDOUT_FILENO);
    gConsoleErr.store(err >= 0 ? err : STDERR_FILENO);
}

void SetColor(int answer) { gColorAnswer.store(answer); }

void UseNullOutput() {
    // Created once and kept outside State.Outputs; its Close does nothing, so Close can detach it
    // without harm.
    static NullOutput* null = new NullOutput();
    gOutput.store(null, std::memory_order_release);
}

void Reset() {
    // Close comes before taking the lock because Close takes SetUpMu itself, and std::mutex cannot
    // be locked twice by one thread. Reset keeps the clock, the console descriptors and the colour
    // answer.
    Close();
    State& st = state();
    std::lock_guard lock(st.SetUpMu);
    st.SetUpDone = false;
    gThreshold.store(static_cast<int>(Level::Debug));
    gStatOn.store(true);
    gEncode.store(nullptr);
    gStackCooldownMs.store(0);
    gLastStackMs.store(kNoStackYet);
    gDiscardedStacks.store(0);
}

}  // namespace testhooks

}  // namespace ardvel::logging
