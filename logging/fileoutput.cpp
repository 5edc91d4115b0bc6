/*
 * Writes encoded records to five log files, choosing the file by record kind. Each file has a
 * FileWriter whose thread takes the whole queue at once and hands it to the file's RotatingFile.
 * That RotatingFile checks its rotation rule per record and writes runs of records with as few
 * write calls as it can. A rotation renames the file and posts follow-up work to one Maintenance
 * thread shared by all files. Closing drains and closes every writer before stopping Maintenance,
 * so jobs posted by the last rotations still run.
 */
#include "logging/fileoutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace ardvel::logging {
namespace {

std::string sysError(std::string_view op, const std::string& path, int err) {
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

// lstat counts a dangling symbolic link as existing, so its name is never reused as a backup.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// For example a/b/c gives a/b, /a gives / and a bare name gives the empty string, which
// MakeFolders treats as nothing to make.
std::string parentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Indices follow kLogFiles: 0 access.log for debug and info, 1 error.log for errors and stacks, 2
// severe.log, 3 slow.log, 4 stat.log.
std::size_t writerOf(Kind kind) {
    switch (kind) {
        case Kind::Debug:
        case Kind::Info:
            return 0;
        case Kind::Error:
        case Kind::Stack:
            return 1;
        case Kind::Severe:
            return 2;
        case Kind::Slow:
            return 3;
        case Kind::Stat:
            return 4;
    }
    return 0;
}

}  // namespace

Result<void> MakeFolders(const std::string& dir) {
    // Recursion ends at the empty, root and current folder; an existing path that is not a folder
    // fails with ENOTDIR.
    if (dir.empty() || dir == "/" || dir == ".") return Ok();
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Ok();
        return MakeError(sysError("mkdir", dir, ENOTDIR));
    }
    if (auto r = MakeFolders(parentOf(dir)); !r) return r;
    // EEXIST is accepted because another thread or process may create the folder between the stat
    // and the mkdir.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return MakeError(sysError("mkdir", dir, errno));
    return Ok();
}

// ---------------------------------------------------------------------------------------------

Maintenance::Maintenance() : thread_([this] { run(); }) {}

Maintenance::~Maintenance() { Stop(); }

bool Maintenance::Post(std::function<void()> job) {
    std::lock_guard lock(mu_);
    // At most kMaxJobs jobs wait; a full or stopped queue refuses the job rather than blocking the
    // writer thread that rotated.
    if (stopping_ || jobs_.size() >= kMaxJobs) return false;
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return true;
}

void Maintenance::Stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void Maintenance::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        // The thread returns only when the queue is empty, so after Stop it still runs every job
        // already queued.
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs unlocked so Post never waits on a running job.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            ReportToStderr(e.what());
        }
        lock.lock();
    }
}

// ---------------------------------------------------------------------------------------------

RotatingFile::RotatingFile(std::string path, RotationSettings s, Maintenance* after)
    : path_(path), rule_(std::move(path), std::move(s)), after_(after) {}

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<RotatingFile>> RotatingFile::Open(const std::string& path, RotationSettings s,
                                                         Maintenance* after) {
    std::unique_ptr<RotatingFile> f(new RotatingFile(path, std::move(s), after));
    // Parent folders are made before opening; on failure the half-built object is destroyed with
    // no open descriptor.
    if (auto r = MakeFolders(parentOf(path)); !r) return Unexpected{r.error()};
    f->fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (f->fd_ < 0) return MakeError(sysError("open", path, errno));
    struct stat st;
    // The existing size counts toward the size rule, so reopening a large file can rotate at the
    // first record.
    if (::fstat(f->fd_, &st) == 0) f->size_ = st.st_size;
    f->rule_.Start(Now());
    return f;
}

void RotatingFile::append(std::string_view bytes) {
    // A failed write loses the record; the logger has nowhere better to put it.
    while (!bytes.empty() && fd_ >= 0) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried; a partial write advances and writes the
        // rest, and any other failure drops what remains.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

Result<void> RotatingFile::rotate(TimePoint now) {
    if (fd_ >= 0) {
        int fd = fd_;
        // fd_ is cleared before close, so after a failed close the file counts as closed and the
        // next record in WriteBatch tries to rotate again.
        fd_ = -1;
        if (::close(fd) != 0) return MakeError(sysError("close", path_, errno));
    }
    if (exists(path_)) {
        // Two rotations within one time unit of the backup name would otherwise overwrite the
        // first backup.
        std::string backup = rule_.BackupName();
        // A name is taken if it or its .gz form exists; numbering continues until neither does.
        for (int n = 1; exists(backup) || exists(backup + ".gz"); n++) {
            backup = rule_.NumberedBackup(rule_.BackupName(), n);
        }
        if (::rename(path_.c_str(), backup.c_str()) != 0) {
            return MakeError("rename " + path_ + " " + backup + ": " + std::strerror(errno));
        }
        if (after_ != nullptr) {
            // The job gets its own copy of the rule and the backup name, since rule_ is restarted
            // below.
            bool posted = after_->Post([rule = rule_, backup] { AfterRotation(rule, backup); });
            if (!posted)
                ReportToStderr("log maintenance is behind, skipped the work after rotating " + backup);
        }
    }
    rule_.Start(now);
    // The folder may have been removed while the service ran.
    if (auto r = MakeFolders(parentOf(path_)); !r) return r;
    // O_TRUNC starts the new file empty, which size_ = 0 below assumes.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return MakeError(sysError("open", path_, errno));
    fd_ = fd;
    size_ = 0;
    return Ok();
}

void RotatingFile::WriteBatch(std::string_view data, const std::vector<std::uint32_t>& lens) {
    TimePoint now = Now();
    std::size_t pos = 0, spanStart = 0;
    for (std::uint32_t len : lens) {
        // A closed descriptor also forces a rotation, which reopens the file. With lens 100, 200,
        // 50 and a rotation due before the second, bytes 0 to 100 go to the old file and 100 to
        // 350 to the new one.
        if (fd_ < 0 || rule_.ShouldRotate(now, size_ + len)) {
            append(data.substr(spanStart, pos - spanStart));
            spanStart = pos;
            if (auto r = rotate(now); !r) {
                ReportToStderr(r.error());
                pos += len;
                spanStart = pos;  // the record that asked for the rotation is dropped
                continue;
            }
        }
        size_ += len;
        pos += len;
    }
    append(data.substr(spanStart, pos - spanStart));
}

Result<void> RotatingFile::Close() {
    if (fd_ < 0) return Ok();
    int fd = fd_;
    fd_ = -1;
    Result<void> r = Ok();
    // EINVAL from fsync means the file cannot be synced and is not an error; a close error is
    // reported only when fsync succeeded.
    if (::fsync(fd) != 0 && errno != EINVAL) r = MakeError(sysError("sync", path_, errno));
    if (::close(fd) != 0 && r) r = MakeError(sysError("close", path_, errno));
    return r;
}

// ---------------------------------------------------------------------------------------------

FileWriter::FileWriter(std::unique_ptr<RotatingFile> file, std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {
    // Both batches reserve the same space, so swapping them in run keeps the capacity on each
    // side.
    queued_.Bytes.reserve(capacity_);
    queued_.Lens.reserve(1024);
    thread_ = std::thread([this] { run(); });
}

FileWriter::~FileWriter() { (void)Close(); }

bool FileWriter::Push(std::string_view record) {
    std::unique_lock lock(mu_);
    // A record larger than the whole queue waits for an empty queue and goes in alone.
    while (!closing_ && !queued_.Bytes.empty() && queued_.Bytes.size() + record.size() > capacity_) {
        pushersWaiting_++;
        hasRoom_.wait(lock);
        pushersWaiting_--;
    }
    if (closing_) return false;
    queued_.Bytes.append(record);
    queued_.Lens.push_back(static_cast<std::uint32_t>(record.size()));
    // The writer is woken only when it is waiting, and the notify happens after unlocking so it
    // does not wake into a held mutex.
    bool wake = writerWaiting_;
    lock.unlock();
    if (wake) hasRecords_.notify_one();
    return true;
}

void FileWriter::run() {
    Batch mine;
    mine.Bytes.reserve(capacity_);
    mine.Lens.reserve(1024);
    std::unique_lock lock(mu_);
    for (;;) {
        // The loop leaves only with records queued or on closing, and the thread returns only when
        // closing and the queue is empty, so Close first drains every queued record.
        while (queued_.Lens.empty() && !closing_) {
            writerWaiting_ = true;
            hasRecords_.wait(lock);
            writerWaiting_ = false;
        }
        if (queued_.Lens.empty()) return;
        // Swapping gives pushers an empty queue at once while this batch is written without the
        // lock.
        std::swap(mine, queued_);
        bool wake = pushersWaiting_ > 0;
        lock.unlock();
        if (wake) hasRoom_.notify_all();
        try {
            file_->WriteBatch(mine.Bytes, mine.Lens);
        } catch (const std::exception& e) {
            ReportToStderr(e.what());
        }
        mine.Bytes.clear();
        mine.Lens.clear();
        // An oversized record may have grown the buffer; more than four times capacity_ is given
        // back.
        if (mine.Bytes.capacity() > 4 * capacity_) mine.Bytes.shrink_to_fit();
        lock.lock();
    }
}

Result<void> FileWriter::Close() {
    {
        std::lock_guard lock(mu_);
        // closed_ makes a second Close, such as the one in the destructor, return at once.
        if (closed_) return Ok();
        closed_ = true;
        // closing_ makes Push refuse new records and wakes waiting pushers, which then return
        // false.
        closing_ = true;
    }
    hasRecords_.notify_one();
    hasRoom_.notify_all();
    if (thread_.joinable()) thread_.join();
    return file_->Close();
}

// ---------------------------------------------------------------------------------------------

Result<std::unique_ptr<FileOutput>> FileOutput::Open(const std::string& dir, const RotationSettings& s) {
    std::unique_ptr<FileOutput> out(new FileOutput());
    out->after_ = std::make_unique<Maintenance>();
    for (std::size_t i = 0; i < kLogFiles.size(); i++) {
        std::string path = dir;
        // A slash is added only when dir lacks one; an empty dir places the files in the working
        // folder.
        if (!path.empty() && path.back() != '/') path += '/';
        path += kLogFiles[i];
        auto f = RotatingFile::Open(path, s, out->after_.get());
        if (!f) {
            (void)out->Close();
            return Unexpected{f.error()};
        }
        out->writers_[i] = std::make_unique<FileWriter>(std::move(*f), kQueueBytes);
    }
    return out;
}

FileOutput::~FileOutput() { (void)Close(); }

bool FileOutput::Write(Kind kind, std::string_view line) {
    const auto& w = writers_[writerOf(kind)];
    // A writer left null yields false rather than a crash.
    return w != nullptr && w->Push(line);
}

Result<void> FileOutput::Close() {
    if (closed_) return Ok();
    closed_ = true;
    // Every file is closed even after a failure, so that no queued record is left behind;
    // the first failure is the one reported.
    Result<void> first = Ok();
    for (auto& w : writers_) {
        if (w == nullptr) continue;
        if (auto r = w->Close(); !r && first) first = r;
    }
    // Maintenance stops after every writer has closed, because draining writers may still rotate
    // and post jobs.
    if (after_) after_->Stop();
    return first;
}

}  // namespace ardvel::logging
