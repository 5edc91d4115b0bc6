// The serving kit that the HTTP/1.1 and h2 connections share: the buffered response, the
// handler call on the worker pool, request-target decoding and the response header rules.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "server/http.h"
#include "server/httpserver.h"
#include "server/workerpool.h"

namespace ardvel::server::detail {

// ResponseBuffer is the transport's ResponseWriter: it keeps the answer in memory until the
// handler returns. Header changes after the status was written do not reach the peer.
class ResponseBuffer final : public ResponseWriter {
public:
    Header& Headers() override { return headers_; }
    void WriteHeader(int status) override;
    Result<std::size_t> Write(std::string_view data) override;

    // Status is the status to send: 200 when the handler wrote none.
    int Status() const { return status_ == 0 ? 200 : status_; }
    // SentHeaders are the headers as they were when the status was written.
    const Header& SentHeaders() const { return status_ == 0 ? headers_ : sent_; }
    std::string& Body() { return body_; }

private:
    Header headers_;
    Header sent_;
    int status_ = 0;
    std::string body_;
};

// HandlerCall runs one request's handler on the worker pool. Done is called on the worker
// thread after the handler returned or threw; it must hand the result back to the I/O thread.
class HandlerCall final : public WorkerPool::Job {
public:
    using DoneFn = void (*)(void* owner) noexcept;

    HandlerCall(const Handler& handler, DoneFn done, void* owner)
        : handler_(handler), done_(done), owner_(owner) {}
    void Prepare(Request& req, ResponseBuffer& resp) {
        req_ = &req;
        resp_ = &resp;
        failed_ = false;
    }
    void Run() noexcept override;
    // Failed tells that an exception escaped the handler: the connection ends without an answer.
    bool Failed() const { return failed_; }

private:
    const Handler& handler_;
    DoneFn done_;
    void* owner_;
    Request* req_ = nullptr;
    ResponseBuffer* resp_ = nullptr;
    bool failed_ = false;
};

// SetTarget fills Target, Path and RawQuery (and Host for an absolute target) from the
// request target; it fails for a target that is not a valid origin, absolute or "*" form.
Result<void> SetTarget(Request& req, std::string_view target);

// StatusText is the reason phrase of a status ("status code 499" for codes without one).
std::string StatusText(int status);
// BodyAllowed tells whether a response with this status may carry a body.
bool BodyAllowed(int status);
// SniffContentType guesses a Content-Type from the first bytes of a body that has none.
std::string_view SniffContentType(std::string_view body);
// HttpDate is the current time in the Date header form, cached per thread for a second.
std::string_view HttpDate();
// ExcludedResponseHeader tells the headers that the transport writes itself.
bool ExcludedResponseHeader(std::string_view name);

// TooLargeBody is the body of a request whose declared length exceeds the buffering bound.
class TooLargeBody final : public BodyReader {
public:
    Result<std::size_t> Read(char*, std::size_t) override;
};

// ConnectionEnv is what a connection needs from its server.
struct ConnectionEnv {
    const HttpServerOptions& Options;
    const Handler& Handle;
    WorkerPool& Pool;
    const std::atomic<bool>& ShuttingDown;
};

}  // namespace ardvel::server::detail
