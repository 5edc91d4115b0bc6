/*
 * Tests the logger through hooks that replace its clock, colour choice and console descriptors:
 * the fixture pins the time zone, installs a fake clock driven by gFakeMillis, points stdout and
 * stderr at in-memory files and makes a temporary folder. Each test builds a LogConf from Conf or
 * FileConf, calls logging::SetUp, writes records and reads back the console files or the log
 * files. Only the first SetUp after testhooks::Reset takes effect, so loops reset before each
 * case. File-mode tests call Close before reading the files, so every queued record has been
 * written.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "logging/testhooks.h"

namespace ardvel::logging {
namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// 2026-12-16T10:58:33.123 in the test's zone, one hour east of UTC.
constexpr std::int64_t kBaseMillis = 1797415113123;
// Atomic because the logger may read the clock from its writer thread while a test moves the time
// forward.
std::atomic<std::int64_t> gFakeMillis{kBaseMillis};
// Installed as the logger's clock in SetUp, so a test moves time just by assigning gFakeMillis.
TimePoint fakeNow() { return TimePoint(std::chrono::milliseconds(gFakeMillis.load())); }

// Uses pread from offset 0 so it never moves the file offset the logger writes at: later records
// still append, and every call returns everything written so far.
std::string readFd(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t off = 0;
    while ((n = ::pread(fd, buf, sizeof buf, off)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        off += n;
    }
    return out;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each record ends with exactly one line feed and JSON escapes inner ones, so this counts records.
std::size_t countLines(const std::string& s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// LoggerTest gives each test a fresh logger with a fixed clock, a fixed zone and console
// streams it can read.
class LoggerTest : public ::testing::Test {
protected:
    // POSIX TZ "XYZ-1" names a zone one hour east of UTC; tzset makes local-time conversions use
    // it, which is why every expected timestamp ends in +01:00.
    void SetUp() override {
        ::setenv("TZ", "XYZ-1", 1);
        ::tzset();
        gFakeMillis = kBaseMillis;
        // Clears the logger's set-up state so this test's own SetUp call is not ignored.
        testhooks::Reset();
        testhooks::SetClock(&fakeNow);
        // 0 turns colours off so plain output holds no escape codes; PlainEncodingAndColours
        // forces them on with 1.
        testhooks::SetColor(0);
        // Anonymous in-memory files act as stdout and stderr, so the tests can read back what the
        // logger wrote.
        out_ = ::memfd_create("out", MFD_CLOEXEC);
        err_ = ::memfd_create("err", MFD_CLOEXEC);
        testhooks::SetConsole(out_, err_);
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather
        // than a literal.
        char tmpl[] = "/tmp/ardvel-log-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        // The logger is reset and detached from the console descriptors before they are closed, so
        // no record lands on a closed descriptor.
        testhooks::Reset();
        testhooks::SetConsole(-1, -1);
        testhooks::SetClock(nullptr);
        testhooks::SetColor(-1);
        ::close(out_);
        ::close(err_);
        fs::remove_all(dir_);
    }
    // Truncating and rewinding both files lets each loop case see only its own output; an ASSERT
    // failure here returns only from this helper.
    void ClearConsole() {
        for (int fd : {out_, err_}) {
            ASSERT_EQ(::ftruncate(fd, 0), 0);
            ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        }
    }
    std::string Out() { return readFd(out_); }
    std::string Err() { return readFd(err_); }
    // Baseline: console output as JSON at info level with stat records on, a 100 ms stack cooldown
    // and daily rotation.
    LogConf Conf() {
        LogConf c;
        c.Mode = "console";
        c.Encoding = "json";
        c.Path = "logs";
        c.Level = "info";
        c.Stat = true;
        c.StackCooldownMillis = 100;
        c.Rotation = "daily";
        return c;
    }
    // Puts the log folder inside the temporary folder so TearDown removes it.
    LogConf FileConf() {
        LogConf c = Conf();
        c.Mode = "file";
        c.Path = (dir_ / "logs").string();
        return c;
    }

    int out_ = -1, err_ = -1;
    fs::path dir_;
};

// Captured once, so every Msg(..., kHere) carries the same line and callerText can build the
// expected caller.
const SourceLocation kHere = SourceLocation::current();
std::string callerText() { return "logging/logger_test.cpp:" + std::to_string(kHere.line()); }

// The 32-digit trace id and 16-digit span id come back as the "trace" and "span" fields.
Context tracedContext() {
    return Context().WithSpan("4bf92f3577b34da6a3ce929d0e0e4736", "00abbad3b4a0df1b", 1, "", "");
}

struct ShapeCase {
    std::string Name;
    std::function<void()> Write;
    bool ToStdout;
    // Only the first "CALLER" is replaced, and each expected line holds at most one.
    std::string Want;  // "CALLER" stands for the caller text
};

// Keys are written in sorted order, and "@timestamp" sorts first because '@' comes before every
// lower-case letter.
TEST_F(LoggerTest, RecordShapesInJson) {
    const std::string ts = R"("@timestamp":"2026-12-16T10:58:33.123+01:00")";
    const std::vector<ShapeCase> cases = {
        {"info", [] { Info(Msg("hello", kHere)); }, true,
         "{" + ts + R"(,"caller":"CALLER","content":"hello","level":"info"})"},
        {"error goes to stderr", [] { Error(Msg("bad", kHere)); }, false,
         "{" + ts + R"(,"caller":"CALLER","content":"bad","level":"error"})"},
        {"slow", [] { Slow(Msg("late", kHere)); }, false,
         "{" + ts + R"(,"caller":"CALLER","content":"late","level":"slow"})"},
        {"stat", [] { Statf(Msg("n=%d", kHere), 5); }, true,
         "{" + ts + R"(,"caller":"CALLER","content":"n=5","level":"stat"})"},
        {"format", [] { Errorf(Msg("failed to write auth file: %v", kHere), "disk full"); }, false,
         "{" + ts +
             R"(,"caller":"CALLER","content":"failed to write auth file: disk full","level":"error"})"},
        {"severe has no caller", [] { Severe("boom"); }, false,
         "{" + ts + R"(,"content":"boom","level":"fatal"})"},
        {"request logger carries trace and span",
         [] { RequestLogger(tracedContext()).Info(Msg("req", kHere)); }, true,
         "{" + ts +
             R"(,"caller":"CALLER","content":"req","level":"info","span":"00f067aa0ba902b7","trace":"4bf92f3577b34da6a3ce929d0e0e4736"})"},
        {"zero ids are left out",
         [] {
             // Ids made only of zeros count as absent, so neither trace nor span is written.
             RequestLogger(Context().WithSpan(std::string(32, '0'), std::string(16, '0'), 0, "", ""))
                 .Info(Msg("req", kHere));
         },
         true, "{" + ts + R"(,"caller":"CALLER","content":"req","level":"info"})"},
        {"duration and fields, keys sorted",
         [] {
             // 1250 µs is written as "1.2ms", and the "addr" and "zone" fields sort among the
             // fixed keys.
             RequestLogger(tracedContext())
                 .WithDuration(std::chrono::microseconds(1250))
                 .WithFields({{"zone", std::string("b")}, {"addr", std::string("a")}})
                 .Slowf(Msg("[HTTP] %d", kHere), 200);
         },
         false,
         "{" + ts +
             R"(,"addr":"a","caller":"CALLER","content":"[HTTP] 200","duration":"1.2ms","level":"slow","span":"00f067aa0ba902b7","trace":"4bf92f3577b34da6a3ce929d0e0e4736","zone":"b"})"},
        {"value kinds",
         [] {
             // 5500000000 ns is written as "5.5s"; numbers and booleans stay unquoted, and < > &
             // are left unescaped.
             Infow(Msg("v", kHere), {{"s", std::string("<a&b>")},
                                     {"i", std::int64_t{-7}},
                                     {"f", 2.5},
                                     {"b", true},
                                     {"d", std::chrono::nanoseconds(5500000000)},
                                     {"l", std::vector<std::string>{"x", "y"}}});
         },
         true,
         "{" + ts +
             R"(,"b":true,"caller":"CALLER","content":"v","d":"5.5s","f":2.5,"i":-7,"l":["x","y"],"level":"info","s":"<a&b>"})"},
        {"fixed fields win over fields of the same key",
         [] {
             // Extra fields named like fixed keys are dropped in favour of the real content and
             // level.
             Errorw(Msg("real", kHere), {{"content", std::string("fake")}, {"level", std::string("x")}});
         },
         false, "{" + ts + R"(,"caller":"CALLER","content":"real","level":"error"})"},
        {"later field of a key wins",
         [] {
             // The field given to Infow replaces the one given to WithFields, so k is 2.
             RequestLogger(Context())
                 .WithFields({{"k", std::int64_t{1}}})
                 .Infow(Msg("m", kHere), {{"k", std::int64_t{2}}});
         },
         true, "{" + ts + R"(,"caller":"CALLER","content":"m","k":2,"level":"info"})"},
        {"escaping keeps JSON valid",
         [] { Info(Msg(std::string("q\"\\\n\t\x01\x7f<>&\xff\xe2\x80\xa8\xc3\xa9\xed\xa0\x80"), kHere)); },
         true,
         "{" + ts +
             R"(,"caller":"CALLER","content":"q\"\\\n\t\u0001)"
             "\x7f"
             R"(<>&\ufffd\u2028)"
             "\xc3\xa9"
             R"(\ufffd\ufffd\ufffd","level":"info"})"},
    };
    // Each case resets and sets up again because a second SetUp without a reset changes nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testhooks::Reset();
        ClearConsole();
        ASSERT_TRUE(logging::SetUp(Conf()));
        c.Write();
        std::string want = c.Want;
        // 6 is the length of "CALLER".
        if (auto at = want.find("CALLER"); at != std::string::npos) want.replace(at, 6, callerText());
        // Info, stat and request records go to stdout; error, slow and fatal go to stderr, and the
        // other stream must stay empty.
        EXPECT_EQ(c.ToStdout ? Out() : Err(), want + "\n");
        EXPECT_EQ(c.ToStdout ? Err() : Out(), "");
    }
}

// Plain encoding writes the timestamp, the level padded with spaces, the content and then
// key=value pairs, all separated by tabs.
TEST_F(LoggerTest, PlainEncodingAndColours) {
    LogConf conf = Conf();
    conf.Encoding = "plain";
    ASSERT_TRUE(logging::SetUp(conf));
    RequestLogger(tracedContext()).Info(Msg("hello", kHere));
    EXPECT_EQ(Out(), "2026-12-16T10:58:33.123+01:00\t info \thello\tcaller=" + callerText() +
                         "\ttrace=4bf92f3577b34da6a3ce929d0e0e4736\tspan=00abbad3b4a0df1b\n");

    struct Colour {
        std::function<void()> Write;
        std::string Want;
    };
    const std::vector<Colour> colours = {
        {[] { Info(Msg("m", kHere)); }, "\x1b[34;1m info \x1b[0;22m"},
        {[] { Error(Msg("m", kHere)); }, "\x1b[31;1m error \x1b[0;22m"},
        {[] { Severe("m"); }, "\x1b[31;1m fatal \x1b[0;22m"},
        {[] { Slow(Msg("m", kHere)); }, "\x1b[33;1m slow \x1b[0;22m"},
        {[] { Debug(Msg("m", kHere)); }, "\x1b[33;1m debug \x1b[0;22m"},
        {[] { Stat(Msg("m", kHere)); }, "\x1b[32;1m stat \x1b[0;22m"},
    };
    // Forces colours on even though the console files are not terminals.
    testhooks::SetColor(1);
    for (const auto& c : colours) {
        testhooks::Reset();
        ClearConsole();
        // Debug level so the debug case is written too.
        conf.Level = "debug";
        ASSERT_TRUE(logging::SetUp(conf));
        EXPECT_TRUE(ColorsInForce());
        c.Write();
        // Stdout and stderr are joined because these kinds write to different streams.
        EXPECT_THAT(Out() + Err(), HasSubstr("+01:00\t" + c.Want + "\tm")) << c.Want;
    }
}

// Renamed keys take their sort place by the new name: "at" comes first and "ts" last.
TEST_F(LoggerTest, FieldKeysRenameAndReorder) {
    LogConf conf = Conf();
    conf.Keys.TimestampKey = "ts";
    conf.Keys.TruncatedKey = "cut";
    conf.Keys.CallerKey = "at";
    // With a limit of 3, "abcdef" becomes "abc", and the renamed truncated flag "cut" is added.
    conf.MaxContentLength = 3;
    ASSERT_TRUE(logging::SetUp(conf));
    Info(Msg("abcdef", kHere));
    EXPECT_EQ(Out(),
              R"({"at":")" + callerText() +
                  R"(","content":"abc","cut":true,"level":"info","ts":"2026-12-16T10:58:33.123+01:00"})"
                  "\n");
}

TEST_F(LoggerTest, TruncationCutsLongContentOnly) {
    LogConf conf = Conf();
    conf.MaxContentLength = 10;
    ASSERT_TRUE(logging::SetUp(conf));
    Info(Msg("0123456789A", kHere));                                       // 11 bytes
    Info(Msg("0123456789", kHere));                                        // exactly 10
    // Twelve bytes against a limit of 10: the first 10 bytes, five whole two-byte characters, are
    // kept and the record is marked truncated.
    Info(Msg("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", kHere));  // cut inside a character
    std::string out = Out();
    EXPECT_THAT(out, HasSubstr(R"("content":"0123456789","level":"info","truncated":true})"));
    // The closing brace and line feed show that no truncated flag follows a content of exactly the
    // limit.
    EXPECT_THAT(out, HasSubstr(R"("content":"0123456789","level":"info"})"
                               "\n"));
    EXPECT_THAT(out, HasSubstr(R"("content":")"
                               "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                               R"(","level":"info","truncated":true})"));
    EXPECT_EQ(countLines(out), 3u);
}

// Each case sets a level and the stat switch, then checks Enabled for kinds that must pass and
// kinds that must be blocked; with stat off, stat records are blocked even at debug.
TEST_F(LoggerTest, ThresholdsDecideWhatIsWritten) {
    struct Case {
        std::string Level;
        bool Stat;
        std::vector<Kind> Let, Block;
    };
    const std::vector<Case> cases = {
        {"debug",
         true,
         {Kind::Debug, Kind::Info, Kind::Stat, Kind::Error, Kind::Slow, Kind::Stack, Kind::Severe},
         {}},
        {"info", true, {Kind::Info, Kind::Stat, Kind::Error, Kind::Slow, Kind::Severe}, {Kind::Debug}},
        {"error",
         true,
         {Kind::Error, Kind::Slow, Kind::Stack, Kind::Severe},
         {Kind::Debug, Kind::Info, Kind::Stat}},
        {"severe",
         true,
         {Kind::Severe},
         {Kind::Debug, Kind::Info, Kind::Stat, Kind::Error, Kind::Slow, Kind::Stack}},
        {"debug", false, {Kind::Debug, Kind::Info}, {Kind::Stat}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Level + (c.Stat ? "" : " without stat"));
        testhooks::Reset();
        LogConf conf = Conf();
        conf.Level = c.Level;
        conf.Stat = c.Stat;
        ASSERT_TRUE(logging::SetUp(conf));
        // The kind is printed as a number so a failure names it.
        for (Kind k : c.Let) EXPECT_TRUE(Enabled(k)) << static_cast<int>(k);
        for (Kind k : c.Block) EXPECT_FALSE(Enabled(k)) << static_cast<int>(k);
    }

    // Blocked records write nothing, and their format arguments are never formatted.
    testhooks::Reset();
    ClearConsole();
    LogConf conf = Conf();
    conf.Level = "error";
    ASSERT_TRUE(logging::SetUp(conf));
    Infof("not %s", "written");
    Statf("not %d", 1);
    RequestLogger(Context()).Infof("not %s", "written");
    Errorf("written %d", 1);
    EXPECT_EQ(Out(), "");
    // Only the Errorf record reaches stderr.
    EXPECT_EQ(countLines(Err()), 1u);
}

// No SetUp is called: the fixture's reset leaves the logger unconfigured, and even a debug record
// is written to stdout as JSON.
TEST_F(LoggerTest, BeforeSetUpEverythingGoesToTheConsoleAsJson) {
    Debug(Msg("early", kHere));
    EXPECT_THAT(Out(), HasSubstr(R"("content":"early","level":"debug")"));
}

// The second SetUp reports success but creates no log folder, and records keep going to the
// console.
TEST_F(LoggerTest, LaterSetUpCallsDoNothing) {
    ASSERT_TRUE(logging::SetUp(Conf()));
    LogConf file = FileConf();
    EXPECT_TRUE(logging::SetUp(file));
    EXPECT_FALSE(fs::exists(file.Path));
    Info(Msg("still console", kHere));
    EXPECT_THAT(Out(), HasSubstr("still console"));
}

// Both stack records are written although no time passes between them, so the 100 ms cooldown does
// not apply in console mode.
TEST_F(LoggerTest, StackRecordsInConsoleAreNeverLimited) {
    ASSERT_TRUE(logging::SetUp(Conf()));
    Stack("first");
    Stack("second");
    std::string err = Err();
    EXPECT_EQ(countLines(err), 2u);  // the trace's line feeds are escaped in JSON
    EXPECT_THAT(err, HasSubstr(R"("content":"first\n)"));
    EXPECT_THAT(err, HasSubstr("logger_test.cpp"));  // the trace names the calling test
    EXPECT_THAT(err, Not(HasSubstr("\"caller\"")));
}

// s2 is 50 ms after s1 and s3 is 100 ms after it, both within the cooldown; s4, 101 ms after s1,
// is written after a notice counting the two discarded records; s5 is 600 ms later.
TEST_F(LoggerTest, StackRateLimitInFileMode) {
    ASSERT_TRUE(logging::SetUp(FileConf()));  // cooldown 100 ms
    Stack("s1");
    gFakeMillis += 50;
    Stack("s2");  // discarded
    gFakeMillis += 50;
    Stack("s3");  // exactly 100 ms after s1: discarded
    gFakeMillis += 1;
    Stack("s4");  // written, after the count of the discarded ones
    gFakeMillis += 500;
    Stack("s5");
    Close();
    std::string err = readFile(dir_ / "logs" / "error.log");
    std::vector<std::string> contents;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find(R"("content":")");
        ASSERT_NE(at, std::string::npos) << line;
        // Keeps the content up to its first backslash or quote, so a multi-line stack record
        // yields only its first word, such as "s1".
        contents.push_back(line.substr(at + 11, line.find_first_of("\\\"", at + 11) - at - 11));
    }
    EXPECT_EQ(contents, (std::vector<std::string>{"s1", "Discarded 2 error messages", "s4", "s5"}));
}

TEST_F(LoggerTest, FileModeOpensFiveFilesAndAppendsOnRestart) {
    ::umask(022);
    LogConf conf = FileConf();
    ASSERT_TRUE(logging::SetUp(conf));
    fs::path logs = conf.Path;
    for (auto name : {"access.log", "error.log", "severe.log", "slow.log", "stat.log"}) {
        EXPECT_TRUE(fs::is_regular_file(logs / name)) << name;
        EXPECT_EQ(fs::status(logs / name).permissions(), fs::perms(0644)) << name;
    }
    EXPECT_EQ(fs::status(logs).permissions(), fs::perms(0755));
    EXPECT_EQ(
        ::fcntl(::open((logs / "x").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), F_GETFD) & FD_CLOEXEC,
        FD_CLOEXEC);  // sanity of the check below
    Info(Msg("one", kHere));
    Error(Msg("two", kHere));
    Slow(Msg("three", kHere));
    Stat(Msg("four", kHere));
    // Close waits for the files to be written; all four records went to files, so the console
    // stays empty.
    Close();
    EXPECT_EQ(Out() + Err(), "");

    // Setting up again on the same folder appends, so access.log ends with two records.
    testhooks::Reset();
    ASSERT_TRUE(logging::SetUp(conf));
    Info(Msg("five", kHere));
    Close();
    std::string access = readFile(logs / "access.log");
    EXPECT_EQ(countLines(access), 2u);
    EXPECT_THAT(access, HasSubstr("\"one\""));
    EXPECT_THAT(access, HasSubstr("\"five\""));
    EXPECT_EQ(countLines(readFile(logs / "error.log")), 1u);
    EXPECT_EQ(countLines(readFile(logs / "slow.log")), 1u);
    EXPECT_EQ(countLines(readFile(logs / "stat.log")), 1u);
    // No severe record was written, so severe.log stays empty.
    EXPECT_EQ(readFile(logs / "severe.log"), "");

    // After the close, records go to the console with the settings still in force.
    Info(Msg("after close", kHere));
    EXPECT_THAT(Out(), HasSubstr("after close"));
}

// Walks the process's open descriptors and finds exactly one pointing at access.log, which must be
// close-on-exec.
TEST_F(LoggerTest, FileDescriptorsAreNotInherited) {
    ASSERT_TRUE(logging::SetUp(FileConf()));
    int found = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(e.path(), ec);
        if (ec || target.filename() != "access.log") continue;
        int fd = std::stoi(e.path().filename().string());
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        found++;
    }
    EXPECT_EQ(found, 1);
}

// Volume mode places the files under path, service name and host name.
TEST_F(LoggerTest, VolumeModeWritesUnderServiceAndHost) {
    LogConf conf = FileConf();
    conf.Mode = "volume";
    conf.ServiceName = "keys";
    ASSERT_TRUE(logging::SetUp(conf));
    // The zeroed buffer and one byte kept back ensure the host name ends with a NUL.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::path(conf.Path) / "keys" / host / "access.log"));
}

// Failure messages take the form "op path: system message", naming the path the operation failed
// on.
TEST_F(LoggerTest, SetUpFailures) {
    struct Case {
        std::string Name;
        std::function<void(LogConf&)> Edit;
        std::string Want;
    };
    fs::path blocker = dir_ / "plainfile";
    // A plain file where a folder would have to be, so mkdir below it fails with ENOTDIR.
    std::ofstream(blocker) << "x";
    const std::vector<Case> cases = {
        {"file mode without path", [](LogConf& c) { c.Path = ""; }, "log path must be set"},
        {"volume mode without service name", [](LogConf& c) { c.Mode = "volume"; },
         "log service name must be set"},
        {"folder below a plain file", [&](LogConf& c) { c.Path = (blocker / "logs").string(); },
         "mkdir " + blocker.string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testhooks::Reset();
        LogConf conf = FileConf();
        c.Edit(conf);
        auto r = logging::SetUp(conf);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.Want);
    }
}

// A folder named slow.log makes opening it fail with EISDIR; after the failure the logger writes
// to the console again.
TEST_F(LoggerTest, FileThatCannotBeOpenedFailsWithTheSystemMessage) {
    fs::create_directories(dir_ / "logs" / "slow.log");
    auto r = logging::SetUp(FileConf());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "open " + (dir_ / "logs" / "slow.log").string() + ": Is a directory");
    Info(Msg("console again", kHere));
    EXPECT_THAT(Out(), HasSubstr("console again"));
}

using LoggerDeathTest = LoggerTest;

TEST_F(LoggerDeathTest, FailSetUpWritesTheEntryAndTheSevereRecordThenExits) {
    // Removes the console hooks so the child writes to real stderr, which EXPECT_EXIT matches: a
    // dated line with the message, a blank line, then a JSON fatal record whose content starts
    // with the message and an escaped blank line, and exit code 1.
    testhooks::SetConsole(-1, -1);
    EXPECT_EXIT(FailSetUp("log path must be set"), ::testing::ExitedWithCode(1),
                "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} log path must be set\n\n"
                "(.|\n)*\\{\"@timestamp\":\"[^\"]*\",\"content\":\"log path must be set\\\\n\\\\n[^\"]*\","
                "\"level\":\"fatal\"\\}\n$");
}

// Records are written just before midnight; once the writer has taken them, the clock moves past
// midnight and only access.log receives a later record, so only it rotates and is compressed.
TEST_F(LoggerTest, DailyRotationAcrossMidnight) {
    gFakeMillis = 1797461999000;  // 23:59:59 local
    LogConf conf = FileConf();
    conf.Compress = true;
    ASSERT_TRUE(logging::SetUp(conf));
    Info(Msg("before midnight", kHere));
    Slow(Msg("slow before midnight", kHere));
    // Wait for the writer to take the first record, so the second is judged after midnight.
    fs::path logs = conf.Path;
    // Polls for up to about five seconds in steps of 1 ms.
    for (int i = 0;
         i < 5000 && (fs::file_size(logs / "access.log") == 0 || fs::file_size(logs / "slow.log") == 0);
         i++) {
        ::usleep(1000);
    }
    gFakeMillis = 1797462000500;  // 00:00:00.500 the next day
    Info(Msg("after midnight", kHere));
    Close();  // waits for the compression too
    EXPECT_THAT(readFile(logs / "access.log"), HasSubstr("after midnight"));
    EXPECT_THAT(readFile(logs / "access.log"), Not(HasSubstr("before midnight")));
    EXPECT_TRUE(fs::exists(logs / "access.log-2026-12-16.gz"));
    EXPECT_FALSE(fs::exists(logs / "access.log-2026-12-16"));
    EXPECT_FALSE(fs::exists(logs / "slow.log-2026-12-16.gz"));  // no record reached it
    EXPECT_THAT(readFile(logs / "slow.log"), HasSubstr("slow before midnight"));
    // Decompresses with the gzip tool; the first 4096 bytes are enough to find the record.
    std::string cmd = "gzip -dc " + (logs / "access.log-2026-12-16.gz").string();
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    std::size_t n = std::fread(buf, 1, sizeof buf, p);
    ::pclose(p);
    EXPECT_THAT(std::string(buf, n), HasSubstr("before midnight"));
    // The compression notices went to the log as well; the later ones reached the console
    // if the close had already detached the files.
    EXPECT_THAT(readFile(logs / "access.log") + Out(), HasSubstr("compressing log file: "));
}

// MaxSize 1 means 1048576 bytes; each record is 716800 bytes of content, so the second would
// exceed the limit and forces a rotation to a backup named with the stem, a time and the
// extension.
TEST_F(LoggerTest, SizeRotationMovesToATimedBackup) {
    LogConf conf = FileConf();
    conf.Rotation = "size";
    conf.MaxSize = 1;
    conf.Level = "error";
    ASSERT_TRUE(logging::SetUp(conf));
    std::string big(700 * 1024, 'x');
    Error(Msg(big, kHere));
    Error(Msg(big, kHere));  // would pass 1048576 bytes: goes to a fresh file
    Close();
    fs::path logs = conf.Path;
    EXPECT_EQ(countLines(readFile(logs / "error.log")), 1u);
    EXPECT_TRUE(fs::exists(logs / "error-2026-12-16T10:58:33+01:00.log"));
}

TEST_F(LoggerTest, ManyThreadsNeverInterleaveRecords) {
    LogConf conf = FileConf();
    ASSERT_TRUE(logging::SetUp(conf));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            // 'a' + t gives each thread its own filler letter.
            for (int i = 0; i < 2000; i++) Infof("thread %d record %d %s", t, i, std::string(200, 'a' + t));
        });
    }
    for (auto& th : threads) th.join();
    Close();
    std::istringstream lines(readFile(fs::path(conf.Path) / "access.log"));
    int n = 0;
    for (std::string line; std::getline(lines, line); n++) {
        // Each line must start and end as one whole record, so no two records were mixed.
        ASSERT_THAT(line, StartsWith("{\"@timestamp\""));
        ASSERT_EQ(line.back(), '}');
    }
    EXPECT_EQ(n, 8000);
}

// After midnight the log folder is replaced by a plain file: rotation fails, the error goes to
// stderr and the record is dropped; once the file is removed, the next record retries the rotation
// and is written.
TEST_F(LoggerTest, FailedRotationReportsDropsTheRecordAndRetries) {
    gFakeMillis = 1797461999000;  // 23:59:59 local
    LogConf conf = FileConf();
    ASSERT_TRUE(logging::SetUp(conf));
    fs::path logs = conf.Path;
    Info(Msg("before", kHere));
    for (int i = 0; i < 5000 && fs::file_size(logs / "access.log") == 0; i++) ::usleep(1000);

    // The folder is replaced by a plain file: the rotation cannot create the new log.
    fs::rename(logs, dir_ / "moved");
    std::ofstream(logs) << "not a folder";
    gFakeMillis = 1797462000500;
    Info(Msg("lost", kHere));
    std::string err;
    // Polls stderr until the rotation error appears.
    for (int i = 0; i < 5000 && (err = Err()).empty(); i++) ::usleep(1000);
    EXPECT_THAT(err, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} mkdir " +
                                             logs.string() + ": Not a directory\n"));

    // Removes the plain file so the retry can create the folder again.
    fs::remove(logs);
    Info(Msg("kept", kHere));
    Close();
    std::string access = readFile(logs / "access.log");
    EXPECT_THAT(access, HasSubstr("kept"));
    EXPECT_THAT(access, Not(HasSubstr("lost")));
    // The old file went with its folder, so there was nothing to move to a backup.
    EXPECT_THAT(readFile(dir_ / "moved" / "access.log"), HasSubstr("before"));
}

}  // namespace
}  // namespace ardvel::logging
