/*
 * Loads a configuration file into RestConf. readFile takes the file's bytes, formatOf picks the
 * format from the extension, YAML and TOML are converted to JSON text, and the first JSON value is
 * decoded and filled into a fresh record through the RestConf record table. Every failure returns
 * a message instead of throwing; MustLoadConfig turns a failure into a timestamped line on
 * standard error and exit status 1.
 */
#include "settings/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/json.h"
#include "settings/documentjson.h"
#include "settings/fieldtable.h"

namespace ardvel::settings {

// The explicit specialization is declared here, before its use below, as the language requires of
// a specialization that is defined elsewhere.
template <>
const RecordTable& RecordOf<RestConf>();

namespace {

// kMaxFileSize bounds what is read of a configuration file; a real one is a few kilobytes.
constexpr std::size_t kMaxFileSize = 16u << 20;

// systemError words an errno the way the system's own tools do: "open x: no such file or directory".
std::string systemError(std::string_view op, std::string_view path, int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return std::string(op) + " " + std::string(path) + ": " + text;
}

// Reads in 64 KiB chunks, retries a read cut short by a signal, and closes the descriptor on every
// path out.
Result<std::string> readFile(std::string_view path) {
    std::string p(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MakeError(systemError("open", path, errno));
    std::string data;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return MakeError(systemError("read", path, err));
        }
        if (n == 0) break;
        // The check runs before appending. A file of exactly kMaxFileSize bytes loads and one byte
        // more fails; the message reports kMaxFileSize >> 20, which is 16 MiB.
        if (data.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
            ::close(fd);
            return MakeError("read " + p + ": file is larger than " + std::to_string(kMaxFileSize >> 20) +
                             " MiB");
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

enum class Format { Json, Yaml, Toml };

// formatOf reads the extension of the path's last element, without regard to case.
Result<Format> formatOf(std::string_view path) {
    // Only the last path element is inspected, so a dot in a folder name does not count. A name
    // without a dot yields an empty extension and ends in the error.
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    auto dot = name.rfind('.');
    std::string ext;
    if (dot != std::string_view::npos)
        for (char c : name.substr(dot)) ext += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (ext == ".json") return Format::Json;
    if (ext == ".toml") return Format::Toml;
    if (ext == ".yaml" || ext == ".yml") return Format::Yaml;
    return MakeError("unrecognized file type: " + std::string(path));
}

}  // namespace

Result<void> LoadConfig(std::string_view path, RestConf& out) {
    // The file is read before its type is checked, so a missing "x.conf" reports the open failure,
    // not the type.
    auto data = readFile(path);
    if (!data) return MakeError(data.error());
    auto format = formatOf(path);
    if (!format) return MakeError(format.error());

    std::string jsonText;
    switch (*format) {
        case Format::Json:
            jsonText = std::move(*data);
            break;
        case Format::Yaml: {
            auto converted = YamlToJson(*data);
            if (!converted) return MakeError(converted.error());
            jsonText = std::move(*converted);
            break;
        }
        case Format::Toml: {
            auto converted = TomlToJson(*data);
            if (!converted) return MakeError(converted.error());
            jsonText = std::move(*converted);
            break;
        }
    }

    const RecordTable& table = RecordOf<RestConf>();
    if (auto checked = CheckKeys(table); !checked) return checked;

    // Only the first JSON value is decoded, so text after it is ignored. Any failure here is
    // reported together with the whole JSON text, including the converted text for YAML and TOML.
    auto decoded = json::DecodeFirst(jsonText);
    std::string failure;
    if (!decoded)
        failure = decoded.error();
    else if (decoded->Val.kind() != json::Kind::Object)
        failure = std::string("json: cannot unmarshal ") + json::KindName(decoded->Val.kind()) + " into object";
    if (!failure.empty()) return MakeError("string: `" + jsonText + "`, error: `" + failure + "`");

    // The record is filled fresh and moved into out only on success, which leaves out untouched
    // after any failure.
    RestConf filled;
    if (auto r = FillRecord(table, decoded->Val, &filled); !r) return r;
    out = std::move(filled);
    return Ok();
}

void MustLoadConfig(std::string_view path, RestConf& out) {
    auto loaded = LoadConfig(path, out);
    if (loaded) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    // "YYYY/MM/DD hh:mm:ss" is 19 characters, well inside the 32-byte buffer.
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::string line =
        std::string(stamp) + " error: config file " + std::string(path) + ", " + loaded.error() + "\n";
    // The line is written in one call and flushed before the process exits.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace ardvel::settings
