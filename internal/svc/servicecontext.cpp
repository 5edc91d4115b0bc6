/*
 * Keeps each device's key record as a small JSON file named after the device in the "auth_data"
 * folder. Ids must pass IsPlainFileName before any path is built, and EncodeAuthInfo and
 * DecodeAuthInfo convert between a record and the file text. A save writes a uniquely named
 * temporary file, syncs it, renames it over "<id>.json" and syncs the folder. A load reads the
 * whole file up to a size cap and decodes it. Errors carry the system call, the path and the
 * lower-cased errno text.
 */
#include "internal/svc/servicecontext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"

namespace ardvel::svc {
namespace {

// kMaxAuthFile bounds what a load reads: a key bound from the largest accepted body, with
// every byte escaped, stays well below it.
constexpr std::size_t kMaxAuthFile = 64u << 20;

std::string errnoText(int err) {
    std::string s = std::strerror(err);
    // strerror text starts with a capital, as in "No such file or directory"; only that first
    // letter is lowered, giving "no such file or directory".
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::string osError(std::string_view op, std::string_view path, int err) {
    std::string s(op);
    // The op "mkdir", the folder path and ENOTDIR give "mkdir <path>: not a directory".
    s.append(" ").append(path).append(": ").append(errnoText(err));
    return s;
}

// FileDescriptor closes its descriptor once; writers still check close() themselves.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Close closes now and returns the errno of a failed close, or 0.
    int Close() {
        int rc = ::close(fd_);
        fd_ = -1;
        // Clearing fd_ keeps the destructor from closing the descriptor a second time. errno is
        // read right after the failed close.
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may take fewer bytes than asked. The loop resumes after the written part, retries
        // on EINTR, and returns the first other errno, or 0 once everything is written.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// tempName gives a name that no device file can have: device files end in ".json".
std::string tempName() {
    static std::atomic<std::uint64_t> counter{0};
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Any clash between these mixed values is caught by the O_EXCL open in the save, which then
    // tries a new name.
    std::uint64_t mix = (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^
                        static_cast<std::uint64_t>(::getpid()) ^ (counter.fetch_add(1) << 40);
    return Format(".auth-%x.tmp", mix);
}

}  // namespace

bool IsPlainFileName(std::string_view id) {
    // "." and ".." would name the folder itself or its parent, and "/" would reach into another
    // folder.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

Result<std::string> EncodeAuthInfo(const AuthInfo& info) {
    std::string out = "{\"auth_key\":";
    json::AppendString(out, info.AuthKey, true);
    out += ",\"expire_time\":\"";
    if (auto ok = AppendRFC3339Nano(out, info.ExpireTime); !ok) return Wrap("expire_time", ok.error());
    out += "\"}";
    return out;
}

Result<AuthInfo> DecodeAuthInfo(std::string_view text) {
    auto doc = json::DecodeWhole(text);
    if (!doc) return MakeError(doc.error());
    AuthInfo info;
    // A JSON null document yields an empty record with a zero expiry, not an error.
    if (doc->isNull()) return info;
    if (doc->kind() != json::Kind::Object)
        return MakeError(Format("cannot unmarshal %s into a record", json::KindName(doc->kind())));
    // Each member is matched by its name without regard to letter case (an exact name is one
    // such match); of several matching members the last one that is not null wins.
    auto pick = [&](std::string_view name) -> const json::Value* {
        const json::Value* found = nullptr;
        for (const auto& [key, value] : doc->members())
            if (!value.isNull() && EqualFold(key, name)) found = &value;
        return found;
    };
    if (const json::Value* key = pick("auth_key")) {
        if (key->kind() != json::Kind::String)
            return MakeError(
                Format("cannot unmarshal %s into auth_key of type string", json::KindName(key->kind())));
        info.AuthKey = key->text();
    }
    if (const json::Value* expire = pick("expire_time")) {
        if (expire->kind() != json::Kind::String)
            return MakeError(
                Format("cannot unmarshal %s into expire_time of type time", json::KindName(expire->kind())));
        auto t = ParseRFC3339(expire->text());
        if (!t) return MakeError(t.error());
        info.ExpireTime = *t;
    }
    return info;
}

ServiceContext::ServiceContext(const settings::RestConf& config, std::filesystem::path baseDir)
    : Config(config), dir_(baseDir.empty() ? std::string(kAuthDir) : (baseDir / kAuthDir).string()) {}

Result<void> ServiceContext::SaveAuthKeyToFile(std::string_view deviceId, const AuthInfo& info) const {
    if (!IsPlainFileName(deviceId))
        return MakeError(Format("invalid device id for a file name: %q", deviceId));

    // An EEXIST from mkdir is accepted only after stat shows a directory. A plain file in that
    // place is reported as mkdir failing with ENOTDIR.
    if (::mkdir(dir_.c_str(), 0700) != 0) {
        int err = errno;
        struct stat st {};
        if (err != EEXIST) return Wrap("failed to create auth_data directory", osError("mkdir", dir_, err));
        if (::stat(dir_.c_str(), &st) != 0)
            return Wrap("failed to create auth_data directory", osError("stat", dir_, errno));
        if (!S_ISDIR(st.st_mode))
            return Wrap("failed to create auth_data directory", osError("mkdir", dir_, ENOTDIR));
    }

    // The id was checked above, so this path stays directly inside dir_.
    const std::string path = dir_ + "/" + std::string(deviceId) + ".json";
    auto encoded = EncodeAuthInfo(info);
    if (!encoded) return Wrap("failed to marshal auth info", encoded.error());

    constexpr std::string_view kWrite = "failed to write auth file";
    std::string tmp;
    int fd = -1;
    // O_EXCL makes open fail on an existing name instead of reusing it. Up to 8 fresh names are
    // tried, and any error other than EEXIST stops the loop at once.
    for (int attempt = 0; attempt < 8 && fd < 0; attempt++) {
        tmp = dir_ + "/" + tempName();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return Wrap(kWrite, osError("open", tmp, errno));
    }
    if (fd < 0) return Wrap(kWrite, osError("open", tmp, EEXIST));
    FileDescriptor file(fd);
    auto fail = [&](std::string text) {
        ::unlink(tmp.c_str());
        return Wrap(kWrite, text);
    };
    if (int err = writeAll(file.get(), *encoded)) return fail(osError("write", tmp, err));
    // The data must be on disk before the rename makes it the device's file.
    if (::fsync(file.get()) != 0) return fail(osError("sync", tmp, errno));
    if (int err = file.Close()) return fail(osError("close", tmp, err));
    // rename replaces any existing "<id>.json" in one step within the same folder.
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(osError("rename", path, errno));

    // Sync the folder too: without it a crash after the rename can lose the new entry.
    FileDescriptor dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return Wrap(kWrite, osError("open", dir_, errno));
    if (::fsync(dir.get()) != 0) return Wrap(kWrite, osError("sync", dir_, errno));
    return Ok();
}

Result<std::shared_ptr<AuthInfo>> ServiceContext::LoadAuthKeyFromFile(std::string_view deviceId) const {
    if (!IsPlainFileName(deviceId))
        return MakeError(Format("invalid device id for a file name: %q", deviceId));
    const std::string path = dir_ + "/" + std::string(deviceId) + ".json";

    struct stat st {};
    // Only a missing file gets the "not found" text. Any other stat failure falls through to open,
    // which reports its own error.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return MakeError("auth file not found for device: " + std::string(deviceId));

    constexpr std::string_view kRead = "failed to read auth file";
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return Wrap(kRead, osError("open", path, errno));
    std::string text;
    char buf[4096];
    for (;;) {
        // A directory named "<id>.json" opens, but then fails here with read's errno.
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wrap(kRead, osError("read", path, errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // The cap is checked after each 4096-byte chunk, so reading stops once more than 67108864
        // bytes (64 MiB) are held.
        if (text.size() > kMaxAuthFile) return Wrap(kRead, "read " + path + ": file too large");
    }

    auto info = DecodeAuthInfo(text);
    if (!info) return Wrap("failed to unmarshal auth info", info.error());
    // The new record's MonotonicExpire stays empty, because DecodeAuthInfo never sets it.
    return std::make_shared<AuthInfo>(std::move(*info));
}

}  // namespace ardvel::svc
