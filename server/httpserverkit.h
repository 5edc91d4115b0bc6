// The serving kit that the HTTP/1.1 and h2 connections share: the buffered response, the
// handler call on the worker pool, request-target decoding and the response header rules.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <mutex>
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

class HandlerCall;

// Mailbox hands finished handler calls back to one io_context. A worker fills it while it
// runs a batch of jobs and posts one drain at the batch's end (FlushAll), so that the I/O
// thread is woken once per batch rather than once per request.
class Mailbox {
public:
    explicit Mailbox(boost::asio::io_context& context) : context_(context) {}
    void Put(HandlerCall& call);
    // FlushAll posts the drains of the mailboxes that this worker thread filled.
    static void FlushAll();

private:
    void flush();
    void drain();

    boost::asio::io_context& context_;
    std::mutex mu_;
    std::vector<HandlerCall*> pending_;  // at most one call per request in flight
    bool drainPosted_ = false;
};

// WakeWorkersSoon wakes the pool's sleeping workers once the I/O thread has handled the
// events at hand, so that the jobs they submitted meanwhile start together.
void WakeWorkersSoon(WorkerPool& pool, const boost::asio::any_io_executor& executor);

// HandlerCall runs one request's handler on the worker pool. Done is called on the owner's
// I/O thread after the handler returned or threw.
class HandlerCall final : public WorkerPool::Job {
public:
    using DoneFn = void (*)(void* owner) noexcept;

    HandlerCall(const Handler& handler, DoneFn done, void* owner, Mailbox& mailbox)
        : handler_(handler), done_(done), owner_(owner), mailbox_(mailbox) {}
    void Prepare(Request& req, ResponseBuffer& resp) {
        req_ = &req;
        resp_ = &resp;
        failed_ = false;
    }
    void Run() noexcept override;
    // Failed tells that an exception escaped the handler: the connection ends without an answer.
    bool Failed() const { return failed_; }
    void Complete() noexcept { done_(owner_); }

private:
    const Handler& handler_;
    DoneFn done_;
    void* owner_;
    Mailbox& mailbox_;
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
    Mailbox& Mail;
    const std::atomic<bool>& ShuttingDown;
};

}  // namespace ardvel::server::detail
