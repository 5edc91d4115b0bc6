/*
 * Implements the shared serving pieces declared in the header. It parses request targets into
 * Path, RawQuery and Host, and provides the in-memory ResponseBuffer, which copies the headers
 * when the status is written. It also hands finished handler calls from worker threads back to an
 * io_context: HandlerCall::Run queues the call in its Mailbox and records that mailbox in a
 * thread-local list, Mailbox::FlushAll posts at most one drain per mailbox, and the drain calls
 * Complete on the I/O thread. The other free functions are stateless response helpers, except
 * HttpDate, which caches its text per thread.
 */
#include "server/httpserverkit.h"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "base/strings.h"
#include "logging/logger.h"

namespace ardvel::server::detail {
namespace {

// Returns the value of one hex digit in either case, or -1 so the caller can reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// unescapePath decodes %XX sequences; "+" stays as it is in a path.
Result<std::string> unescapePath(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); i++) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // With i at the '%', the two digits sit at i + 1 and i + 2, so i + 2 must be below the
        // size; "a%4" (size 3, i = 1) fails here.
        if (i + 2 >= s.size()) return MakeError("invalid URL escape");
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return MakeError("invalid URL escape");
        // Example: "%2f" gives 2 * 16 + 15 = 47; adding 2 to i skips both digits, so the loop's
        // increment lands just after the escape.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Splits at the first '?'. Only the part before it is unescaped into Path, and RawQuery keeps the
// rest undecoded. On a decoding error Path keeps its old value, but RawQuery has already been
// updated.
Result<void> setPathAndQuery(Request& req, std::string_view pathAndQuery) {
    std::string_view path = pathAndQuery;
    if (auto q = pathAndQuery.find('?'); q != std::string_view::npos) {
        path = pathAndQuery.substr(0, q);
        req.RawQuery.assign(pathAndQuery.substr(q + 1));
    } else {
        req.RawQuery.clear();
    }
    auto decoded = unescapePath(path);
    if (!decoded) return MakeError(decoded.error());
    req.Path = std::move(*decoded);
    return Ok();
}

// Case-insensitive prefix test; the size check ensures substr is never given a prefix longer than
// s.
bool startsWithFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

}  // namespace

void ResponseBuffer::WriteHeader(int status) {
    // Only the first final status counts; once status_ is set, later calls change nothing.
    if (status_ != 0) return;
    // Informational answers are not final; the transport does not relay them.
    if (status >= 100 && status < 200) return;
    // Codes outside three digits become 500; for example, WriteHeader(42) records 500.
    if (status < 100 || status > 999) status = 500;
    status_ = status;
    // Copies the headers as they are now; SentHeaders returns this copy, so later edits through
    // Headers() are not sent.
    sent_ = headers_;
}

Result<std::size_t> ResponseBuffer::Write(std::string_view data) {
    // A Write with no prior WriteHeader commits status 200 and takes the header copy at that
    // moment.
    if (status_ == 0) WriteHeader(200);
    // For 204 and 304 the data is rejected and nothing is appended, so the caller sees an error
    // instead of a silent drop.
    if (!BodyAllowed(status_))
        return MakeError("http: request method or response status code does not allow body");
    body_.append(data);
    return data.size();
}

// Exceptions are caught here because Run is noexcept; failed_ lets the owner end the connection
// without an answer.
void HandlerCall::Run() noexcept {
    try {
        handler_(*resp_, *req_);
    } catch (const std::exception& e) {
        failed_ = true;
        logging::Errorf("http: handler failure serving %s: %s", req_->RemoteAddr, e.what());
    } catch (...) {
        failed_ = true;
        logging::Errorf("http: handler failure serving %s: unknown exception", req_->RemoteAddr);
    }
    // The call is queued for completion whether the handler returned or threw.
    mailbox_.Put(*this);
}

namespace {
// The mailboxes this worker thread has filled since its last FlushAll, each listed once.
thread_local std::vector<Mailbox*> filledMailboxes;
// Per thread, whether a wake has been posted and has not run yet.
thread_local bool workerWakePosted = false;
}  // namespace

void Mailbox::Put(HandlerCall& call) {
    {
        // The lock guards pending_ against a drain running on the I/O thread; filledMailboxes
        // needs no lock because it is thread-local.
        std::lock_guard lock(mu_);
        pending_.push_back(&call);
    }
    // The linear search keeps each mailbox in the list once, so FlushAll flushes it once per
    // batch.
    if (std::find(filledMailboxes.begin(), filledMailboxes.end(), this) == filledMailboxes.end())
        filledMailboxes.push_back(this);
}

// Must run on the same worker thread that called Put, because the list is thread-local; clearing
// it starts the next batch.
void Mailbox::FlushAll() {
    for (Mailbox* m : filledMailboxes) m->flush();
    filledMailboxes.clear();
}

void Mailbox::flush() {
    {
        std::lock_guard lock(mu_);
        // drainPosted_ stops a second drain from being posted while one is still queued; calls
        // added in the meantime are picked up by that queued drain.
        if (drainPosted_ || pending_.empty()) return;
        drainPosted_ = true;
    }
    // Posted after the lock is released; the drain runs on the mailbox's io_context.
    boost::asio::post(context_, [this] { drain(); });
}

void Mailbox::drain() {
    std::vector<HandlerCall*> calls;
    {
        std::lock_guard lock(mu_);
        // Swapping under the lock and resetting drainPosted_ lets workers add calls and post a new
        // drain while these calls complete.
        calls.swap(pending_);
        drainPosted_ = false;
    }
    // The completions run with mu_ released.
    for (HandlerCall* call : calls) call->Complete();
}

// Calls made before the posted wake runs collapse into one. The flag is cleared inside the posted
// handler, so the first call after it runs posts again.
void WakeWorkersSoon(WorkerPool& pool, const boost::asio::any_io_executor& executor) {
    // Each io_context runs on one thread, so a thread-local flag is per io_context.
    if (workerWakePosted) return;
    workerWakePosted = true;
    boost::asio::post(executor, [&pool] {
        workerWakePosted = false;
        pool.Wake();
    });
}

Result<void> SetTarget(Request& req, std::string_view target) {
    // Target is stored first, so it holds the raw text even when parsing fails.
    req.Target.assign(target);
    if (target.empty()) return MakeError("empty request target");
    // Origin form: for example, "/a%20b?x=1" gives Path "/a b" and RawQuery "x=1".
    if (target.front() == '/') return setPathAndQuery(req, target);
    if (target == "*") {
        req.Path = "*";
        req.RawQuery.clear();
        return Ok();
    }
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (!startsWithFold(target, scheme)) continue;
        std::string_view rest = target.substr(scheme.size());
        // The authority ends at the first '/' or '?'; when there is neither, slash is npos and
        // substr takes all of rest.
        auto slash = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, slash);
        if (authority.empty()) return MakeError("missing host in request target");
        req.Host.assign(authority);
        if (slash == std::string_view::npos) {
            req.Path.clear();
            req.RawQuery.clear();
            return Ok();
        }
        return setPathAndQuery(req, rest.substr(slash));
    }
    // The bare authority form is accepted only for CONNECT, and the whole target becomes Host.
    if (req.Method == "CONNECT") {
        req.Host.assign(target);
        req.Path.clear();
        req.RawQuery.clear();
        return Ok();
    }
    return MakeError("invalid request target");
}

// Codes not listed get a generated phrase; for example, 499 gives "status code 499".
std::string StatusText(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "status code " + std::to_string(status);
    }
}

// False for every 1xx code and for 204 and 304.
bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

std::string_view SniffContentType(std::string_view body) {
    // Only the first 512 bytes are examined.
    if (body.size() > 512) body = body.substr(0, 512);
    // has tests the start of the body before whitespace is skipped, so the byte signatures below
    // must appear at the very first byte.
    auto has = [&](std::string_view prefix) { return body.substr(0, prefix.size()) == prefix; };
    if (has("\xFE\xFF")) return "text/plain; charset=utf-16be";
    if (has("\xFF\xFE")) return "text/plain; charset=utf-16le";
    if (has("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

    // The '\0' test is needed because strchr also matches the terminating null, which would
    // otherwise count a NUL byte as whitespace.
    std::size_t ws = 0;
    while (ws < body.size() && std::strchr("\t\n\x0c\r ", body[ws]) != nullptr && body[ws] != '\0') ws++;
    std::string_view text = body.substr(ws);
    static constexpr std::array<std::string_view, 17> kHtmlTags = {
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    // A tag matches case-insensitively only when a space or '>' follows it, and the size test
    // keeps that index in range: "<p>hi" is HTML, while "<pre>" is not.
    for (std::string_view tag : kHtmlTags) {
        if (text.size() > tag.size() && startsWithFold(text, tag) &&
            (text[tag.size()] == ' ' || text[tag.size()] == '>'))
            return "text/html; charset=utf-8";
    }
    // Unlike the tags, "<?xml" is matched case-sensitively, after the skipped whitespace.
    if (text.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
    if (has("%PDF-")) return "application/pdf";
    if (has("%!PS-Adobe-")) return "application/postscript";
    if (has("GIF87a") || has("GIF89a")) return "image/gif";
    if (has("\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
    if (has("\xFF\xD8\xFF")) return "image/jpeg";
    if (has("\x1F\x8B\x08")) return "application/x-gzip";
    if (has("PK\x03\x04")) return "application/zip";
    // Any of these control bytes marks the body as binary. Tab, LF, FF, CR and 0x1B are allowed,
    // and bytes from 0x7F up count as text.
    for (char ch : body) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
            return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

std::string_view HttpDate() {
    // The cache is keyed on the whole second from std::time, so the text is formatted again only
    // when the second changes.
    thread_local std::time_t cachedSecond = -1;
    thread_local char text[64];
    thread_local std::size_t length = 0;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        // Formatted by hand: strftime would follow the process locale.
        static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // Fixed English day and month names give the form "Www, DD Mon YYYY hh:mm:ss GMT".
        int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                              tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                              tm.tm_sec);
        // A negative snprintf result leaves an empty date instead of a wrong length.
        length = n > 0 ? static_cast<std::size_t>(n) : 0;
        cachedSecond = now;
    }
    // The view points into thread-local storage; its contents are overwritten when a later call on
    // this thread sees a new second.
    return {text, length};
}

// Names are compared case-insensitively, so "content-length" is excluded as well.
bool ExcludedResponseHeader(std::string_view name) {
    return EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") ||
           EqualFold(name, "Connection") || EqualFold(name, "Keep-Alive") || EqualFold(name, "Upgrade") ||
           EqualFold(name, "Proxy-Connection");
}

// Every read fails, so a handler that reads the body gets the too-large error instead of data.
Result<std::size_t> TooLargeBody::Read(char*, std::size_t) {
    return MakeError("http: request body too large");
}

}  // namespace ardvel::server::detail
