/*
 * Decides when a log file rotates and what its backups are called, then compresses and prunes
 * those backups. RotationRule splits the log path into folder, stem and extension; Start records
 * the current local date, ShouldRotate compares against it for daily rules or checks the size
 * after a write for size rules, and BackupNameAt names the backup. After a rotation, AfterRotation
 * gzips the backup through GzipFile, lists the folder's backups with IsBackup, and deletes the
 * ones Outdated picks by age or count.
 */
#include "logging/rotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/duration.h"
#include "logging/logger.h"

namespace ardvel::logging {
namespace {

// MaxSizeMB is counted in units of 1048576 bytes.
constexpr std::int64_t kMegabyte = 1048576;
constexpr std::string_view kGzipSuffix = ".gz";

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// substr clamps its length, so a string shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Gives messages such as "open logs/slow.log: Is a directory".
std::string sysError(std::string_view op, const std::string& path, int err) {
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

// Steps back in whole 24-hour spans, not by local calendar days.
TimePoint daysBefore(TimePoint now, std::int64_t days) { return now - std::chrono::hours(24 * days); }

}  // namespace

// "logs/error.log" gives dir_ "logs/", stem_ "error" and ext_ ".log"; the dot is looked for only
// in the last component, and a path with no slash gets an empty dir_.
RotationRule::RotationRule(std::string path, RotationSettings s) : path_(std::move(path)), s_(std::move(s)) {
    if (!s_.FileTime) s_.FileTime = std::make_shared<TimeFormat>(kDefaultFileTimeFormat);
    std::size_t slash = path_.rfind('/');
    dir_ = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    stem_ = dot == std::string::npos ? name : name.substr(0, dot);
    ext_ = dot == std::string::npos ? "" : name.substr(dot);
}

// Must run before ShouldRotate, which compares the current date with date_.
void RotationRule::Start(TimePoint now) {
    date_ = LocalDate(now);
    backup_ = BackupNameAt(now);
}

// Daily: the local date is worked out at most once per wall-clock second and cached; rotation
// happens when it differs from the start date. Size: 1 MB and a size of 1433600 bytes after the
// write gives 1433600 > 1048576, so it rotates; zero or less turns size rotation off.
bool RotationRule::ShouldRotate(TimePoint now, std::int64_t sizeAfter) const {
    if (s_.Kind == RotationKind::Daily) {
        auto sec = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
        if (sec != memoSecond_) {
            memoDate_ = LocalDate(now);
            memoSecond_ = sec;
        }
        return memoDate_ != date_;
    }
    return s_.MaxSizeMB > 0 && sizeAfter > s_.MaxSizeMB * kMegabyte;
}

// Daily backups append "-" and the local date to the full path; size backups put "-" and the
// formatted time between stem and extension.
std::string RotationRule::BackupNameAt(TimePoint t) const {
    if (s_.Kind == RotationKind::Daily) return path_ + "-" + LocalDate(t);
    return dir_ + stem_ + "-" + s_.FileTime->Format(t) + ext_;
}

// A size rule with ".log" turns "logs/error-T.log" and 2 into "logs/error-T.2.log"; otherwise ".2"
// is appended.
std::string RotationRule::NumberedBackup(const std::string& name, int n) const {
    std::string num = "." + std::to_string(n);
    if (s_.Kind == RotationKind::Daily || ext_.empty() || !endsWith(name, ext_)) return name + num;
    return name.substr(0, name.size() - ext_.size()) + num + ext_;
}

// With compression on, only ".gz" names count as backups; size rules also require the same folder,
// no further slash, the "stem-" prefix and the extension suffix.
bool RotationRule::IsBackup(std::string_view path) const {
    if (s_.Compress && !endsWith(path, kGzipSuffix)) return false;
    if (s_.Kind == RotationKind::Daily) return startsWith(path, path_ + "-");
    if (!startsWith(path, dir_)) return false;
    std::string_view name = path.substr(dir_.size());
    if (name.find('/') != std::string_view::npos) return false;
    std::string prefix = stem_ + "-";
    std::string suffix = s_.Compress ? ext_ + std::string(kGzipSuffix) : ext_;
    return name.size() >= prefix.size() + suffix.size() && startsWith(name, prefix) && endsWith(name, suffix);
}

// Names are sorted and compared as strings against the name a backup from KeepDays ago would have,
// so anything sorting before it is outdated. For size rules, the names beyond MaxBackups are
// dropped first, earliest in sort order: with 5 backups and MaxBackups 3, the first 2 go. The age
// check then runs only on the rest.
std::vector<std::string> RotationRule::Outdated(std::vector<std::string> backups, TimePoint now) const {
    std::vector<std::string> out;
    std::string gz = s_.Compress ? std::string(kGzipSuffix) : "";
    std::sort(backups.begin(), backups.end());
    if (s_.Kind == RotationKind::Daily) {
        if (s_.KeepDays <= 0) return out;
        std::string boundary = path_ + "-" + LocalDate(daysBefore(now, s_.KeepDays)) + gz;
        for (auto& b : backups) {
            if (b < boundary) out.push_back(std::move(b));
        }
        return out;
    }
    std::size_t first = 0;
    if (s_.MaxBackups > 0 && backups.size() > static_cast<std::size_t>(s_.MaxBackups)) {
        first = backups.size() - static_cast<std::size_t>(s_.MaxBackups);
        for (std::size_t i = 0; i < first; i++) out.push_back(std::move(backups[i]));
    }
    if (s_.KeepDays > 0) {
        std::string boundary = BackupNameAt(daysBefore(now, s_.KeepDays)) + gz;
        for (std::size_t i = first; i < backups.size(); i++) {
            if (backups[i] < boundary) out.push_back(std::move(backups[i]));
        }
    }
    return out;
}

// On success the source is removed; on any failure the partial target is removed and the source is
// kept.
Result<void> GzipFile(const std::string& src, const std::string& dst) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return MakeError(sysError("open", src, errno));
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return MakeError(sysError("open", dst, err));
    }
    // gzdopen takes over the output descriptor, so only when it fails does the code close that
    // descriptor itself.
    gzFile gz = gzdopen(out, "wb");
    if (gz == nullptr) {
        ::close(out);
        ::close(in);
        ::unlink(dst.c_str());
        return MakeError("gzip " + dst + ": out of memory");
    }
    std::string failure;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = sysError("read", src, errno);
            break;
        }
        if (n == 0) break;
        // A short count is an error; Z_ERRNO means the cause is in errno.
        if (gzwrite(gz, buf, static_cast<unsigned>(n)) != n) {
            int zerr = 0;
            const char* msg = gzerror(gz, &zerr);
            failure = "write " + dst + ": " + (zerr == Z_ERRNO ? std::strerror(errno) : msg);
            break;
        }
    }
    // Always called, even after a failure, because it closes the output descriptor.
    int closed = gzclose(gz);
    if (failure.empty() && closed != Z_OK) failure = "close " + dst + ": " + std::strerror(errno);
    if (!failure.empty()) {
        ::close(in);
        ::unlink(dst.c_str());
        return MakeError(failure);
    }
    // A failed close of the source is only logged; the copy is already complete.
    if (::close(in) != 0) {
        Errorf("failed to close file: %s, error: %v", src, std::strerror(errno));
    }
    if (::unlink(src.c_str()) != 0) return MakeError(sysError("remove", src, errno));
    return Ok();
}

// Logs its progress through the logger itself, so the compression notices can land in the log
// being rotated.
void AfterRotation(const RotationRule& rule, const std::string& backup) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (rule.Settings().Compress && fs::exists(backup, ec)) {
        auto start = std::chrono::steady_clock::now();
        Infof("compressing log file: %s", backup);
        if (auto r = GzipFile(backup, backup + std::string(kGzipSuffix)); !r) {
            Errorf("compress error: %s", r.error());
        } else {
            Infof("compressed log file: %s, took %s", backup,
                  FormatDuration(std::chrono::steady_clock::now() - start));
        }
    }

    // The prefix is built to match the form of rule.Path(): a path without a slash yields bare
    // file names, otherwise "folder/" is prepended, so IsBackup's prefix comparisons line up.
    std::string dir = fs::path(rule.Path()).parent_path().string();
    if (dir.empty()) dir = ".";
    std::vector<std::string> backups;
    std::string prefix = rule.Path().find('/') == std::string::npos ? "" : dir + "/";
    fs::directory_iterator it(dir, ec), end;
    // The error_code form of increment does not throw; any listing error stops the scan and skips
    // pruning.
    for (; !ec && it != end; it.increment(ec)) {
        std::string path = prefix + it->path().filename().string();
        if (rule.IsBackup(path)) backups.push_back(std::move(path));
    }
    if (ec) {
        Errorf("failed to delete outdated log files, error: %s", ec.message());
        return;
    }
    for (const auto& old : rule.Outdated(std::move(backups), Now())) {
        // A file that cannot be removed is logged and the rest are still tried.
        if (::unlink(old.c_str()) != 0) Errorf("failed to remove outdated file: %s", old);
    }
}

}  // namespace ardvel::logging
