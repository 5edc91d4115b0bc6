// The file output: five log files, each with its own rotation rule, writer thread and
// bounded queue, and one thread for the work that follows rotations.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "logging/logger.h"
#include "logging/rotation.h"

namespace ardvel::logging {

// Output is where encoded records go: the console streams or the log files.
class Output {
public:
    virtual ~Output() = default;
    // Write hands over one encoded record; false when the output no longer takes records.
    virtual bool Write(Kind kind, std::string_view line) = 0;
    virtual bool LimitsStacks() const = 0;
    virtual Result<void> Close() = 0;
};

// Maintenance runs the work that follows rotations, one job at a time, on a thread of its own.
class Maintenance {
public:
    Maintenance();
    ~Maintenance();
    Maintenance(const Maintenance&) = delete;
    Maintenance& operator=(const Maintenance&) = delete;

    // Post queues a job; false when the queue is full or stopped, and the job is dropped.
    bool Post(std::function<void()> job);
    // Stop runs the queued jobs and ends the thread.
    void Stop();

private:
    void run();
    static constexpr std::size_t kMaxJobs = 64;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// RotatingFile appends records to one log file and rotates it by its rule. Used by one
// thread at a time.
class RotatingFile {
public:
    static Result<std::unique_ptr<RotatingFile>> Open(const std::string& path, RotationSettings s,
                                                      Maintenance* after);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // WriteBatch appends records laid end to end in data, lens giving their lengths.
    void WriteBatch(std::string_view data, const std::vector<std::uint32_t>& lens);
    // Close flushes the file to the disk and closes it.
    Result<void> Close();
    std::int64_t Size() const { return size_; }

private:
    RotatingFile(std::string path, RotationSettings s, Maintenance* after);
    Result<void> rotate(TimePoint now);
    void append(std::string_view bytes);

    std::string path_;
    RotationRule rule_;
    Maintenance* after_;
    int fd_ = -1;
    std::int64_t size_ = 0;
};

// FileWriter feeds one RotatingFile from a bounded queue served by one thread. Callers wait
// only while the queue is full.
class FileWriter {
public:
    FileWriter(std::unique_ptr<RotatingFile> file, std::size_t capacity);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Push queues a copy of the record; false once the writer is closing.
    bool Push(std::string_view record);
    // Close writes every record still queued, then flushes and closes the file.
    Result<void> Close();

private:
    struct Batch {
        std::string Bytes;
        std::vector<std::uint32_t> Lens;
    };
    void run();

    std::unique_ptr<RotatingFile> file_;
    std::size_t capacity_;
    std::mutex mu_;
    std::condition_variable hasRecords_;
    std::condition_variable hasRoom_;
    Batch queued_;
    bool closing_ = false;
    bool closed_ = false;
    bool writerWaiting_ = false;
    int pushersWaiting_ = 0;
    std::thread thread_;
};

// The files in the order they are opened and closed.
inline constexpr std::array<std::string_view, 5> kLogFiles = {"access.log", "error.log", "severe.log",
                                                              "slow.log", "stat.log"};

class FileOutput : public Output {
public:
    // Open opens the five files in dir, making the folders that are missing.
    static Result<std::unique_ptr<FileOutput>> Open(const std::string& dir, const RotationSettings& s);
    ~FileOutput() override;

    bool Write(Kind kind, std::string_view line) override;
    bool LimitsStacks() const override { return true; }
    Result<void> Close() override;

private:
    FileOutput() = default;
    std::unique_ptr<Maintenance> after_;
    std::array<std::unique_ptr<FileWriter>, 5> writers_;
    bool closed_ = false;
};

// The queue of each file holds up to this many bytes of records.
inline constexpr std::size_t kQueueBytes = 1 << 20;

// MakeFolders creates dir and its missing parents with permissions 0755 (before the mask).
Result<void> MakeFolders(const std::string& dir);

// ReportToStderr writes a date-and-time stamped entry straight to standard error.
void ReportToStderr(std::string_view text);

}  // namespace ardvel::logging
