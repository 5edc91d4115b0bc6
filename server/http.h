// The request and response model that handlers and the links of the request handling chain
// see. It knows nothing of the transport: the server fills a Request and passes a
// ResponseWriter; links wrap either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace ardvel::server {

// Header is an ordered list of fields; names compare without regard to ASCII case.
class Header {
public:
    // Get returns the first value of the name, or the empty text.
    std::string_view Get(std::string_view name) const;
    std::vector<std::string_view> Values(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Set replaces every value of the name with one value.
    void Set(std::string name, std::string value);
    void Add(std::string name, std::string value);
    void Del(std::string_view name);
    void Clear() { fields_.clear(); }
    const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// BodyReader gives the request body in pieces. Read returns 0 at the end of the body.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// StringBodyReader reads a body that the server has buffered.
class StringBodyReader final : public BodyReader {
public:
    explicit StringBodyReader(std::string body) : body_(std::move(body)) {}
    Result<std::size_t> Read(char* buf, std::size_t n) override;

private:
    std::string body_;
    std::size_t offset_ = 0;
};

// ReadAtMost reads the body until its end or until limit bytes have been read.
Result<std::string> ReadAtMost(BodyReader& body, std::size_t limit);

struct Request {
    std::string Method;
    std::string Target;    // the request target as received: path and query
    std::string Path;      // percent-decoded path, without the query
    std::string RawQuery;  // the query without "?", not decoded
    int ProtoMajor = 1;
    int ProtoMinor = 1;
    std::string Host;
    Header Headers;
    std::int64_t ContentLength = 0;  // the declared length; -1 when unknown (chunked)
    std::unique_ptr<BodyReader> Body = std::make_unique<StringBodyReader>(std::string());
    std::string RemoteAddr;  // the connection's peer, "host:port"
    std::string RoutePath;   // the matched route's path as registered; empty when none
    ardvel::Context Ctx;

    const ardvel::Context& Context() const { return Ctx; }
};

// ResponseWriter collects one answer. Headers may change until the status is written;
// WriteHeader takes effect once; Write writes status 200 first when none was written.
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;
    virtual Header& Headers() = 0;
    virtual void WriteHeader(int status) = 0;
    // Write fails when the answer can no longer reach the peer (for example after the
    // request's time limit answered it); the error text says why.
    virtual Result<std::size_t> Write(std::string_view data) = 0;
};

// kTimeoutWriteError is the error text of a write made after the time limit answered.
inline constexpr std::string_view kTimeoutWriteError = "http: Handler timeout";

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler next)>;

// Route: a method, a path and its handler, as recorded by RegisterHandlers.
struct Route {
    std::string Method;
    std::string Path;
    Handler Handle;
};

}  // namespace ardvel::server
