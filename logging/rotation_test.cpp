/*
 * Tests the rotation rules of one log file in a zone one hour east of UTC, which SetUp sets before
 * every test. The tests cover backup names under the daily and size rules, the default time forms,
 * when each rule asks to rotate, which paths count as backups, and which backups are outdated.
 * They also cover the clean-up after a rotation and a failed compression. The clean-up test makes
 * the logger's clock return kNoon's second through the test hooks and restores the system clock at
 * its end.
 */
#include "logging/rotation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "logging/testhooks.h"

namespace ardvel::logging {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// 2026-12-16T10:58:33 in a zone one hour east of UTC.
const TimePoint kNoon = TimePoint(std::chrono::seconds(1797415113));
// 23:59:59.999 and 00:00:00 local, around the midnight that starts 2026-12-17.
const TimePoint kLastMilli = TimePoint(std::chrono::milliseconds(1797461999999));
// kMidnight is exactly one millisecond after kLastMilli, so the pair tests the date boundary to
// the millisecond.
const TimePoint kMidnight = TimePoint(std::chrono::seconds(1797462000));
// One mebibyte, the unit of MaxSizeMB: Size(1) lets a file reach this many bytes before it
// rotates.
constexpr std::int64_t kMB = 1048576;

class RotationTest : public ::testing::Test {
protected:
    // In POSIX TZ notation the offset sign is inverted, so "XYZ-1" is one hour east of UTC; tzset
    // makes localtime_r see it. Every expected name and date below depends on it, and it also
    // undoes the TZ changes of the time-form test.
    void SetUp() override {
        ::setenv("TZ", "XYZ-1", 1);
        ::tzset();
    }
    // Kind stays at the struct default, Daily; only the clean-up limits and compression are set.
    static RotationSettings Daily(std::int64_t keepDays = 0, bool compress = false) {
        RotationSettings s;
        s.KeepDays = keepDays;
        s.Compress = compress;
        return s;
    }
    // Size rule settings; FileTime stays null, and the expected names show that the built-in file
    // time form is then used.
    static RotationSettings Size(std::int64_t maxMB, std::int64_t maxBackups = 0, std::int64_t keepDays = 0,
                                 bool compress = false) {
        RotationSettings s;
        s.Kind = RotationKind::Size;
        s.MaxSizeMB = maxMB;
        s.MaxBackups = maxBackups;
        s.KeepDays = keepDays;
        s.Compress = compress;
        return s;
    }
};

// The daily rule appends the date to the whole file name. The size rule puts the time between the
// stem and the extension, or at the end when there is no extension. A custom FileTime replaces the
// built-in form, and its %L gives 000 because kNoon falls on a whole second.
TEST_F(RotationTest, BackupNames) {
    struct Case {
        std::string Path;
        RotationSettings S;
        std::string Want;
    };
    RotationSettings custom = Size(1);
    custom.FileTime = std::make_shared<TimeFormat>("%Y%m%d-%H%M%S.%L");
    const std::vector<Case> cases = {
        {"logs/access.log", Daily(), "logs/access.log-2026-12-16"},
        {"logs/access.log", Size(1), "logs/access-2026-12-16T10:58:33+01:00.log"},
        {"/var/log/a/stat.log", Size(1), "/var/log/a/stat-2026-12-16T10:58:33+01:00.log"},
        {"noext", Size(1), "noext-2026-12-16T10:58:33+01:00"},
        {"logs/error.log", custom, "logs/error-20261216-105833.000.log"},
    };
    for (const auto& c : cases) {
        RotationRule r(c.Path, c.S);
        r.Start(kNoon);
        EXPECT_EQ(r.BackupName(), c.Want) << c.Path;
    }
    RotationRule daily("logs/access.log", Daily());
    // A taken daily name gets ".n" appended, while a size name gets ".n" before its extension.
    EXPECT_EQ(daily.NumberedBackup("logs/access.log-2026-12-16", 2), "logs/access.log-2026-12-16.2");
    RotationRule size("logs/access.log", Size(1));
    EXPECT_EQ(size.NumberedBackup("logs/access-X.log", 1), "logs/access-X.1.log");
}

// With "UTC0" the offset is zero, so %K writes Z. "XYZ+3:30" is three and a half hours west, which
// moves kNoon to 06:28 local and writes -03:30.
TEST_F(RotationTest, DefaultTimeFormsInUtcEndInZ) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(TimeFormat(kDefaultTimeFormat).Format(kNoon + std::chrono::milliseconds(7)),
              "2026-12-16T09:58:33.007Z");
    EXPECT_EQ(TimeFormat(kDefaultFileTimeFormat).Format(kNoon), "2026-12-16T09:58:33Z");
    ::setenv("TZ", "XYZ+3:30", 1);
    ::tzset();
    EXPECT_EQ(TimeFormat(kDefaultTimeFormat).Format(kNoon), "2026-12-16T06:28:33.000-03:30");
    // "%%" is kept as one strftime piece, so the L after it stays literal text instead of becoming
    // milliseconds.
    EXPECT_EQ(TimeFormat("%% %L%%L %H").Format(kNoon + std::chrono::milliseconds(999)), "% 999%L 06");
}

// Only the local date decides: kLastMilli still has kNoon's date despite a 1 GiB size, and
// kMidnight has the next one. BackupName keeps the name fixed at Start until Start runs again.
TEST_F(RotationTest, DailyRuleRotatesAtTheFirstRecordOfAnotherDate) {
    RotationRule r("logs/access.log", Daily());
    r.Start(kNoon);
    EXPECT_FALSE(r.ShouldRotate(kLastMilli, 1 << 30));  // size plays no part
    EXPECT_TRUE(r.ShouldRotate(kMidnight, 0));
    EXPECT_EQ(r.BackupName(), "logs/access.log-2026-12-16");
    r.Start(kMidnight);
    EXPECT_FALSE(r.ShouldRotate(kMidnight + std::chrono::hours(23), 0));
    EXPECT_EQ(r.BackupName(), "logs/access.log-2026-12-17");
}

// MaxSizeMB 0 never rotates, even at 1 TiB. With 1 MB, exactly kMB bytes stays and one byte more
// rotates, whatever the time.
TEST_F(RotationTest, SizeRule) {
    RotationRule never("logs/access.log", Size(0));
    never.Start(kNoon);
    EXPECT_FALSE(never.ShouldRotate(kMidnight, std::int64_t{1} << 40));
    RotationRule one("logs/access.log", Size(1));
    one.Start(kNoon);
    EXPECT_FALSE(one.ShouldRotate(kMidnight, kMB));
    EXPECT_TRUE(one.ShouldRotate(kNoon, kMB + 1));
}

// Each case lists the paths that Outdated must return, in the order expected. For the daily rule
// with KeepDays 2, the backups one and two days before kNoon stay, and so does a numbered one; the
// one three days back goes. For the size rule with KeepDays 1, a backup from the previous day at
// 09:00 goes while one at 11:00 stays, so the size cases expect a cutoff to the time rather than
// the date. With MaxBackups 2, the two oldest of four go, oldest first, whatever the input order.
TEST_F(RotationTest, OutdatedBackupsByDateAndCount) {
    struct Case {
        std::string Name;
        RotationSettings S;
        std::vector<std::string> Backups;
        std::vector<std::string> Want;
    };
    const std::vector<Case> cases = {
        {"daily keeps everything without KeepDays",
         Daily(0),
         {"l/a.log-2020-01-01", "l/a.log-2026-12-15"},
         {}},
        {"daily by date",
         Daily(2),
         {"l/a.log-2026-12-15", "l/a.log-2026-12-13", "l/a.log-2026-12-14", "l/a.log-2026-12-14.1"},
         {"l/a.log-2026-12-13"}},
        {"daily compressed compares with .gz",
         Daily(2, true),
         {"l/a.log-2026-12-14.gz", "l/a.log-2026-12-13.gz"},
         {"l/a.log-2026-12-13.gz"}},
        {"size by count",
         Size(1, 2),
         {"l/a-2026-12-16T10:00:03+01:00.log", "l/a-2026-12-16T10:00:01+01:00.log",
          "l/a-2026-12-16T10:00:02+01:00.log", "l/a-2026-12-16T10:00:04+01:00.log"},
         {"l/a-2026-12-16T10:00:01+01:00.log", "l/a-2026-12-16T10:00:02+01:00.log"}},
        {"size by count, then date",
         Size(1, 3, 1),
         {"l/a-2026-12-14T10:00:00+01:00.log", "l/a-2026-12-15T09:00:00+01:00.log",
          "l/a-2026-12-15T11:00:00+01:00.log", "l/a-2026-12-16T10:00:00+01:00.log"},
         {"l/a-2026-12-14T10:00:00+01:00.log", "l/a-2026-12-15T09:00:00+01:00.log"}},
        {"size keeps everything without limits", Size(1), {"l/a-1.log", "l/a-2.log"}, {}},
    };
    for (const auto& c : cases) {
        RotationRule r("l/a.log", c.S);
        EXPECT_EQ(r.Outdated(c.Backups, kNoon), c.Want) << c.Name;
    }
}

// With Compress set, only names ending in .gz count as backups; without it, only plain names do.
// Another file's stem, or a longer stem such as "ab", never matches.
TEST_F(RotationTest, WhichNamesAreBackups) {
    RotationRule daily("l/a.log", Daily());
    EXPECT_TRUE(daily.IsBackup("l/a.log-2026-12-16"));
    EXPECT_FALSE(daily.IsBackup("l/a.log"));
    EXPECT_FALSE(daily.IsBackup("l/b.log-2026-12-16"));
    RotationRule dailyGz("l/a.log", Daily(1, true));
    EXPECT_FALSE(dailyGz.IsBackup("l/a.log-2026-12-16"));
    EXPECT_TRUE(dailyGz.IsBackup("l/a.log-2026-12-16.gz"));
    RotationRule size("l/a.log", Size(1));
    EXPECT_TRUE(size.IsBackup("l/a-x.log"));
    EXPECT_FALSE(size.IsBackup("l/a.log"));
    EXPECT_FALSE(size.IsBackup("l/a-x.log.gz"));
    EXPECT_FALSE(size.IsBackup("l/ab-x.log"));
    RotationRule sizeGz("l/a.log", Size(1, 0, 0, true));
    EXPECT_TRUE(sizeGz.IsBackup("l/a-x.log.gz"));
}

// Atomic store for the second of kNoon, which fixedNow hands to the logger once the test installs
// it as the clock.
std::atomic<std::int64_t> gNowSeconds{1797415113};
TimePoint fixedNow() { return TimePoint(std::chrono::seconds(gNowSeconds.load())); }

TEST_F(RotationTest, AfterRotationCompressesAndDeletesOutdated) {
    char tmpl[] = "/tmp/ardvel-rot-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    // The clock must be fixed before AfterRotation so that the ages are measured from kNoon; it is
    // reset below so that later tests read the system clock.
    testhooks::SetClock(&fixedNow);
    auto touch = [&](const std::string& name, const std::string& text = "x") {
        std::ofstream(dir / name) << text;
    };
    touch("access.log-2026-12-10.gz");
    touch("access.log-2026-12-14.gz");
    touch("access.log-2026-12-12");    // not compressed: not a backup while compressing
    touch("error.log-2026-12-01.gz");  // another file's backup
    // Ten thousand identical bytes compress far below 1000 bytes, so the size check further down
    // shows that gzip really ran.
    touch("access.log-2026-12-15", std::string(10000, 'a'));
    RotationRule r((dir / "access.log").string(), Daily(3, true));
    AfterRotation(r, (dir / "access.log-2026-12-15").string());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_THAT(left, UnorderedElementsAre("access.log-2026-12-14.gz", "access.log-2026-12-15.gz",
                                           "access.log-2026-12-12", "error.log-2026-12-01.gz"));
    EXPECT_LT(fs::file_size(dir / "access.log-2026-12-15.gz"), 1000u);
    testhooks::SetClock(nullptr);
    fs::remove_all(dir);
}

// A missing source fails with "open <path>: <system message>". A destination in a missing folder
// also fails, and the source must then still exist.
TEST_F(RotationTest, FailedCompressionLeavesTheBackup) {
    auto r = GzipFile("/nonexistent/x.log", "/nonexistent/x.log.gz");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "open /nonexistent/x.log: No such file or directory");
    char tmpl[] = "/tmp/ardvel-rot-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    std::ofstream(dir / "x.log") << "keep";
    auto r2 = GzipFile((dir / "x.log").string(), (dir / "missing" / "x.log.gz").string());
    ASSERT_FALSE(r2);
    EXPECT_TRUE(fs::exists(dir / "x.log"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ardvel::logging
