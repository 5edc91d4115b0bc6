// Rotation rules of the log files: when to rotate, the backup names, and which backups are
// outdated; plus the work that follows a rotation (compression and clean-up).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "logging/timeformat.h"

namespace ardvel::logging {

enum class RotationKind { Daily, Size };

struct RotationSettings {
    RotationKind Kind = RotationKind::Daily;
    std::int64_t MaxSizeMB = 0;   // size rule: 0 never rotates
    std::int64_t KeepDays = 0;    // 0 keeps backups whatever their age
    std::int64_t MaxBackups = 0;  // size rule: 0 keeps any number
    bool Compress = false;
    std::shared_ptr<const TimeFormat> FileTime;  // size rule: the time form of backup names
};

// RotationRule decides for one file. It holds the date or time at which the file was opened
// or last rotated, and the backup name fixed then.
class RotationRule {
public:
    RotationRule(std::string path, RotationSettings s);

    // Start fixes the date, the time and the next backup name from now.
    void Start(TimePoint now);
    bool ShouldRotate(TimePoint now, std::int64_t sizeAfter) const;
    const std::string& BackupName() const { return backup_; }
    const std::string& Path() const { return path_; }
    const RotationSettings& Settings() const { return s_; }

    // BackupNameAt is the name of a backup made from a file opened or rotated at t.
    std::string BackupNameAt(TimePoint t) const;
    // IsBackup tells whether a path in the file's folder names one of its backups.
    bool IsBackup(std::string_view path) const;
    // NumberedBackup is the n-th alternative to a backup name that is taken already.
    std::string NumberedBackup(const std::string& name, int n) const;
    // Outdated picks, from the paths of the existing backups, those to delete at time now.
    std::vector<std::string> Outdated(std::vector<std::string> backups, TimePoint now) const;

private:
    std::string path_;
    std::string dir_;   // with a trailing slash, or empty
    std::string stem_;  // the file name without its extension
    std::string ext_;
    RotationSettings s_;
    std::string date_;
    std::string backup_;
    // The date of the last second asked about: a record rarely starts a new second.
    mutable std::int64_t memoSecond_ = -1;
    mutable std::string memoDate_;
};

// GzipFile compresses src into dst at the default level.
Result<void> GzipFile(const std::string& src, const std::string& dst);

// AfterRotation compresses the backup when asked and deletes the outdated backups; it logs
// its progress and failures as records.
void AfterRotation(const RotationRule& rule, const std::string& backup);

}  // namespace ardvel::logging
