/*
 * Posts reports with libcurl. Each Write builds a fresh easy handle and sends EncodeReport's JSON.
 * A transport error or any status other than 200 becomes an error result. WriteReport uses the
 * process-wide writer that SetReportWriter installs, and both take gWriterMu.
 */
#include "stats/reportwriter.h"

#include <curl/curl.h>

#include <mutex>

#include "logging/logger.h"

namespace ardvel::stats {
namespace {

std::mutex gWriterMu;
std::shared_ptr<RemoteWriter> gWriter;

struct CurlDeleter {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// Returning the full size tells libcurl the body was consumed.
std::size_t discardBody(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// keepStatusLine remembers the text after the protocol of the last status line ("404 Not Found").
std::size_t keepStatusLine(char* data, std::size_t size, std::size_t n, void* user) {
    std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        auto sp = line.find(' ');
        auto text = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
        *static_cast<std::string*>(user) = std::string(text);
    }
    return size * n;
}

}  // namespace

RemoteWriter::RemoteWriter(std::string url, std::chrono::milliseconds limit)
    : url_(std::move(url)), limit_(limit) {
    static std::once_flag once;
    // curl_global_init runs once per process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<void> RemoteWriter::Write(const StatReport& r) const {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return MakeError("submit failed");
    const std::string body = EncodeReport(r);
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"));
    std::string status;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so body must outlive curl_easy_perform; as a local of
    // Write, it does.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
    // libcurl uses no signals for its timeouts, as needed when several threads use it.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, keepStatusLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &status);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) {
        // The detailed error buffer is preferred over the generic text for the code.
        return MakeError("Post \"" + url_ + "\": " + (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
        logging::Errorf("write report failed, code: %d, reason: %s", code, status);
        return MakeError("submit failed");
    }
    return Ok();
}

void SetReportWriter(std::shared_ptr<RemoteWriter> writer) {
    std::lock_guard lock(gWriterMu);
    gWriter = std::move(writer);
}

void WriteReport(const StatReport& r) {
    // The lock is held across the post, so replacing the writer can wait up to the writer's time
    // limit.
    std::lock_guard lock(gWriterMu);
    if (!gWriter) return;
    if (auto res = gWriter->Write(r); !res) logging::Error(res.error());
}

}  // namespace ardvel::stats
