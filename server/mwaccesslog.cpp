/*
 * Wraps each request to build its access record after the inner handler returns. The body reader
 * is swapped for one that copies the first request bytes the handler reads, and a StatusRecorder
 * captures the status and, in verbose mode, the response body. The record is brief or detailed
 * according to the verbose setting, and codes of 500 and above log at error with a request dump. A
 * separate slow record is written when the duration passes 500 ms, or 180 s for event streams. The
 * two key-service routes never have request or response bodies in their records.
 */
#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/format.h"
#include "logging/logger.h"
#include "server/mw.h"
#include "server/statusrecorder.h"

namespace ardvel::server {
namespace {

// Largest number of request-body bytes kept for the brief and the detailed record.
constexpr std::size_t kBriefBodyLimit = 1024;
constexpr std::size_t kDetailedBodyLimit = 4096;
// Durations strictly above these count as slow; the second applies when Accept is exactly
// "text/event-stream".
constexpr auto kSlowThreshold = std::chrono::milliseconds(500);
constexpr auto kStreamSlowThreshold = std::chrono::seconds(180);

// Captured holds the first request-body bytes the inner part read. It is shared because the
// body reader may outlive the link's frame (the time limit's inner task keeps reading).
struct Captured {
    // Guards Bytes, since reads may happen on a pool thread while the link reads the copy.
    std::mutex Mu;
    std::string Bytes;
};

class CaptureReader final : public BodyReader {
public:
    CaptureReader(std::unique_ptr<BodyReader> inner, std::size_t limit, std::shared_ptr<Captured> captured)
        : inner_(std::move(inner)), limit_(limit), captured_(std::move(captured)) {}

    // Only bytes that fit under the limit are copied; for example, with limit 1024, 1000 kept and
    // a 1500-byte read, 24 more are appended. Failed and empty reads are passed through without
    // copying, and the inner result is returned unchanged.
    Result<std::size_t> Read(char* buf, std::size_t n) override {
        auto got = inner_->Read(buf, n);
        if (got && *got > 0) {
            std::lock_guard lock(captured_->Mu);
            if (captured_->Bytes.size() < limit_)
                captured_->Bytes.append(buf, std::min(*got, limit_ - captured_->Bytes.size()));
        }
        return got;
    }

private:
    std::unique_ptr<BodyReader> inner_;
    std::size_t limit_;
    std::shared_ptr<Captured> captured_;
};

// Uses the route path when set, else the request path, and matches the two paths exactly.
bool isKeyServiceRoute(const Request& r) {
    const std::string& p = r.RoutePath.empty() ? r.Path : r.RoutePath;
    return p == "/account/update_auth_key" || p == "/account/get_temporary_auth_key";
}

// Anything outside 2xx to 4xx, including 1xx and 5xx, gets the last colour.
std::string_view statusColour(int code) {
    if (code >= 200 && code < 300) return "42;97;1";
    if (code >= 300 && code < 400) return "44;97;1";
    if (code >= 400 && code < 500) return "45;97;1";
    return "103;90;1";
}

// Matching is exact and case-sensitive; any other method returns empty, which leaves it unpainted.
std::string_view methodColour(std::string_view m) {
    if (m == "PATCH") return "42;97;1";
    if (m == "GET") return "44;97;1";
    if (m == "HEAD") return "45;97;1";
    if (m == "PUT") return "103;90;1";
    if (m == "POST") return "46;97;1";
    if (m == "DELETE") return "41;97;1";
    if (m == "OPTIONS") return "107;90;1";
    return {};
}

// Empty parameters mean no escape codes. Otherwise the text is padded with a space on each side
// and followed by a reset sequence.
std::string paint(std::string_view text, std::string_view params) {
    if (params.empty()) return std::string(text);
    std::string out = "\x1b[";
    out.append(params).append("m ").append(text).append(" \x1b[0;0;22m");
    return out;
}

// Converts nanoseconds to milliseconds with one decimal, so 12345000 ns gives "12.3ms".
std::string millis(std::chrono::nanoseconds d) {
    return Format("%.1fms", static_cast<double>(d.count()) / 1e6);
}

}  // namespace

std::string BriefAccessText(const AccessEntry& e, bool colour, bool slow) {
    const std::string status =
        colour ? paint(std::to_string(e.Code), statusColour(e.Code)) : std::to_string(e.Code);
    const std::string method = colour ? paint(e.Method, methodColour(e.Method)) : std::string(e.Method);
    if (slow)
        return Format("[HTTP] %s - %s %s - %s - %s - slowcall(%s)", status, method, e.Target, e.ClientAddr,
                      e.UserAgent, millis(e.Duration));
    return Format("[HTTP] %s - %s %s - %s - %s", status, method, e.Target, e.ClientAddr, e.UserAgent);
}

std::string DetailedAccessText(const AccessEntry& e, std::string_view dump, bool slow) {
    if (slow)
        return Format("[HTTP] %s - %d - %s - slowcall(%s)\n=> %s\n", e.Method, e.Code, e.RemoteAddr,
                      millis(e.Duration), dump);
    return Format("[HTTP] %s - %d - %s - %s\n=> %s\n", e.Method, e.Code, e.RemoteAddr, millis(e.Duration),
                  dump);
}

// Writes the request line, then Host from r.Host, then the other headers. Host, Transfer-Encoding
// and Trailer fields are skipped, compared case-insensitively, and the rest are sorted by name
// with a case-sensitive byte comparison. A negative ContentLength adds a chunked line, and the
// blank line always ends the head.
std::string DumpRequest(const Request& r, std::string_view body, bool withBody) {
    std::string out;
    out.append(r.Method).append(" ").append(r.Target).append(" HTTP/");
    out.append(std::to_string(r.ProtoMajor)).append(".").append(std::to_string(r.ProtoMinor)).append("\r\n");
    out.append("Host: ").append(r.Host).append("\r\n");
    std::vector<const std::pair<std::string, std::string>*> fields;
    for (const auto& f : r.Headers.All()) {
        std::string lower = f.first;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower == "host" || lower == "transfer-encoding" || lower == "trailer") continue;
        fields.push_back(&f);
    }
    // A stable sort keeps the received order of repeated names.
    std::stable_sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (auto* f : fields) out.append(f->first).append(": ").append(f->second).append("\r\n");
    if (r.ContentLength < 0) out.append("Transfer-Encoding: chunked\r\n");
    out.append("\r\n");
    if (withBody) out.append(body);
    return out;
}

Middleware AccessLogHandler(bool verbose, bool colour) {
    return [=](Handler next) -> Handler {
        return [verbose, colour, next = std::move(next)](ResponseWriter& w, Request& r) {
            const auto start = std::chrono::steady_clock::now();
            auto captured = std::make_shared<Captured>();
            // The reader is replaced before next runs, so every read the inner part makes passes
            // through the capture, and captured outlives this frame through the shared pointer.
            r.Body = std::make_unique<CaptureReader>(
                std::move(r.Body), verbose ? kDetailedBodyLimit : kBriefBodyLimit, captured);
            const bool keyRoute = isKeyServiceRoute(r);
            // The response body is kept only in verbose mode, and never for the key-service
            // routes.
            StatusRecorder rec(w, verbose && !keyRoute);
            next(rec, r);
            const auto duration = std::chrono::steady_clock::now() - start;

            std::string body;
            {
                std::lock_guard lock(captured->Mu);
                body = captured->Bytes;
            }
            const int code = rec.Status();
            const auto slowAfter =
                r.Headers.Get("Accept") == "text/event-stream"
                    ? std::chrono::duration_cast<std::chrono::nanoseconds>(kStreamSlowThreshold)
                    : std::chrono::duration_cast<std::chrono::nanoseconds>(kSlowThreshold);
            const bool slow = duration > slowAfter;
            logging::RequestLogger logger(r.Context());

            AccessEntry e{
                code,    r.Method, r.Target, ClientAddress(r), r.RemoteAddr, r.Headers.Get("User-Agent"),
                duration};
            // The brief form logs a slow record in addition to, not instead of, the normal one;
            // both carry the duration.
            if (!verbose) {
                auto timed = logger.WithDuration(duration);
                if (slow) timed.Slow(BriefAccessText(e, colour, true));
                std::string text = BriefAccessText(e, colour, false);
                if (code >= 500) {
                    text += '\n';
                    // The dump includes the captured body except on the key-service routes.
                    text += DumpRequest(r, body, !keyRoute);
                    timed.Error(text);
                } else {
                    timed.Info(text);
                }
                return;
            }
            // The verbose form always carries the dump, logged at error for 5xx and at info
            // otherwise.
            const std::string dump = DumpRequest(r, body, !keyRoute);
            if (slow) logger.Slow(DetailedAccessText(e, dump, true));
            std::string text = DetailedAccessText(e, dump, false);
            // The response body follows after "<= " only when the recorder kept one.
            if (!rec.Body().empty()) text += Format("<= %s", rec.Body());
            if (code >= 500)
                logger.Error(text);
            else
                logger.Info(text);
        };
    };
}

}  // namespace ardvel::server
