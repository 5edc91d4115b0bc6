// Interim console logger: JSON lines on the two console streams. The full output
// (settings, files, rotation) replaces this implementation behind the same header.
#include "logging/logger.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>


namespace ardvel::logging {
namespace detail {
struct RequestState {
    Context Ctx;
    std::vector<Field> Fields;
    std::optional<std::chrono::nanoseconds> Duration;
};
}  // namespace detail

namespace {
std::mutex gWriteMu;

void appendJson(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
        else if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\u%04x", c); out += b; }
        else out += static_cast<char>(c);
    }
    out += '"';
}

const char* levelWord(Kind k) {
    switch (k) {
        case Kind::Debug: return "debug";
        case Kind::Info: return "info";
        case Kind::Error:
        case Kind::Stack: return "error";
        case Kind::Slow: return "slow";
        case Kind::Stat: return "stat";
        case Kind::Severe: return "fatal";
    }
    return "info";
}
}  // namespace

bool Enabled(Kind) noexcept { return true; }

void detail::Write(Kind kind, std::string content, const std::source_location* where,
                   const RequestState* request, const std::vector<Field>* extra) {
    (void)extra;
    std::string line = "{\"@timestamp\":\"";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    line += buf;
    line += "\"";
    if (where != nullptr) {
        std::string file = where->file_name();
        line += ",\"caller\":";
        appendJson(line, file + ":" + std::to_string(where->line()));
    }
    line += ",\"content\":";
    appendJson(line, content);
    line += ",\"level\":\"";
    line += levelWord(kind);
    line += "\"";
    if (request != nullptr && !request->Ctx.SpanId().empty()) line += ",\"span\":\"" + request->Ctx.SpanId() + "\"";
    if (request != nullptr && !request->Ctx.TraceId().empty()) line += ",\"trace\":\"" + request->Ctx.TraceId() + "\"";
    line += "}\n";
    int fd = (kind == Kind::Debug || kind == Kind::Info || kind == Kind::Stat) ? 1 : 2;
    std::lock_guard lock(gWriteMu);
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
}

void Stack(Msg m) { detail::Write(Kind::Stack, std::string(m.Text), &m.Where, nullptr, nullptr); }
void Severe(std::string_view text) { detail::Write(Kind::Severe, std::string(text), nullptr, nullptr, nullptr); }

RequestLogger::RequestLogger(const Context& ctx)
    : state_(std::make_shared<detail::RequestState>(detail::RequestState{ctx, {}, std::nullopt})) {}

RequestLogger RequestLogger::WithFields(std::vector<Field> fields) const {
    auto s = std::make_shared<detail::RequestState>(*state_);
    for (auto& f : fields) s->Fields.push_back(std::move(f));
    RequestLogger l = *this;
    l.state_ = std::move(s);
    return l;
}

RequestLogger RequestLogger::WithDuration(std::chrono::nanoseconds d) const {
    auto s = std::make_shared<detail::RequestState>(*state_);
    s->Duration = d;
    RequestLogger l = *this;
    l.state_ = std::move(s);
    return l;
}

Result<void> SetUp(const LogConf&) { return Ok(); }
void Close() {}

}  // namespace ardvel::logging
