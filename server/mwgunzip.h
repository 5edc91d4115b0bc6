// GzipReader: a BodyReader that decompresses a gzip body (RFC 1952, one or more members) as
// it is read, with fixed buffers, so memory stays flat however far the body inflates.
#pragma once

#include <zlib.h>

#include <memory>
#include <string>

#include "server/http.h"

namespace ardvel::server {

class GzipReader final : public BodyReader {
public:
    // Open reads the gzip header at the start of src; it fails when the header is unreadable.
    static Result<std::unique_ptr<GzipReader>> Open(std::unique_ptr<BodyReader> src);
    ~GzipReader() override;
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    Result<std::size_t> Read(char* buf, std::size_t n) override;

private:
    explicit GzipReader(std::unique_ptr<BodyReader> src);
    // fill reads more compressed input when the input buffer is empty; false at its end.
    Result<bool> fill();
    // inflateInto runs inflate into out; it returns the bytes produced (0 at the end).
    Result<std::size_t> inflateInto(unsigned char* out, std::size_t n);

    std::unique_ptr<BodyReader> src_;
    z_stream zs_{};
    gz_header header_{};
    bool srcEnd_ = false;
    bool end_ = false;
    unsigned char in_[16384];
    std::string pending_;  // output made while the header was read
    std::size_t pendingOff_ = 0;
};

}  // namespace ardvel::server
