/*
 * Decompresses a gzip-encoded request body while it is read, and installs that reader in place of
 * the body for the rest of the chain. Open sets zlib up for a gzip wrapper and inflates until the
 * header is parsed, keeping any output made meanwhile in pending_. Read first drains pending_,
 * then inflates straight into the caller's buffer. fill refills the fixed input buffer from the
 * source only once zlib has consumed it. Concatenated members are handled by resetting the
 * inflater whenever input follows a stream end.
 */
#include "server/mwgunzip.h"

#include <algorithm>
#include <cstring>

#include "server/mw.h"

namespace ardvel::server {
namespace {
// Uses zlib's message when it set one, else the caller's fallback text.
std::string zlibError(const z_stream& zs, std::string_view fallback) {
    return zs.msg != nullptr ? std::string("gzip: ") + zs.msg : std::string(fallback);
}
}  // namespace

GzipReader::GzipReader(std::unique_ptr<BodyReader> src) : src_(std::move(src)) {}

GzipReader::~GzipReader() { inflateEnd(&zs_); }

Result<std::unique_ptr<GzipReader>> GzipReader::Open(std::unique_ptr<BodyReader> src) {
    // The constructor is private, so make_unique cannot reach it and plain new is used.
    std::unique_ptr<GzipReader> g(new GzipReader(std::move(src)));
    // 16 + 15: a gzip wrapper only, with the largest window.
    if (inflateInit2(&g->zs_, 16 + MAX_WBITS) != Z_OK) return MakeError("gzip: cannot initialise");
    if (inflateGetHeader(&g->zs_, &g->header_) != Z_OK) return MakeError("gzip: cannot initialise");
    // pending_ takes at most 4096 bytes; if it fills before the header is done, the loop stops and
    // Read inflates the rest later.
    g->pending_.resize(4096);
    std::size_t produced = 0;
    while (g->header_.done == 0) {
        auto more = g->fill();
        if (!more) return MakeError(more.error());
        if (!*more) return MakeError("unexpected EOF");
        // Each pass resumes writing after the output already produced.
        g->zs_.next_out = reinterpret_cast<Bytef*>(g->pending_.data() + produced);
        g->zs_.avail_out = static_cast<uInt>(g->pending_.size() - produced);
        int rc = inflate(&g->zs_, Z_NO_FLUSH);
        // produced counts from the start of pending_, because avail_out was set to the space left
        // after it.
        produced = g->pending_.size() - g->zs_.avail_out;
        if (rc == Z_STREAM_END) {
            g->end_ = true;  // a tiny member may end while its header is read
            break;
        }
        // Z_BUF_ERROR means no progress with the current input or space, so the loop fetches more
        // input instead of failing.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return MakeError(zlibError(g->zs_, "gzip: invalid header"));
        if (produced == g->pending_.size()) break;
    }
    // Trims pending_ to the bytes actually inflated, so Read serves only real output.
    g->pending_.resize(produced);
    // The member may continue (or a next member follow) after the part read so far.
    if (g->end_) {
        // More source bytes after a member ended mean a next member follows; the reset makes the
        // next inflate parse its gzip header.
        auto more = g->fill();
        if (!more) return MakeError(more.error());
        if (*more) {
            g->end_ = false;
            inflateReset(&g->zs_);
        }
    }
    return g;
}

Result<bool> GzipReader::fill() {
    // Input zlib has not consumed yet must be used first, because a new read overwrites in_.
    if (zs_.avail_in > 0) return true;
    // Once the source has returned 0, it is not read again.
    if (srcEnd_) return false;
    auto n = src_->Read(reinterpret_cast<char*>(in_), sizeof in_);
    if (!n) return MakeError(n.error());
    if (*n == 0) {
        srcEnd_ = true;
        return false;
    }
    zs_.next_in = in_;
    zs_.avail_in = static_cast<uInt>(*n);
    return true;
}

Result<std::size_t> GzipReader::inflateInto(unsigned char* out, std::size_t n) {
    while (!end_) {
        auto more = fill();
        if (!more) return MakeError(more.error());
        if (!*more) return MakeError("unexpected EOF");
        zs_.next_out = out;
        // avail_out is a uInt, so a larger request is capped at 1 GiB per inflate call.
        zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        const uInt before = zs_.avail_out;
        int rc = inflate(&zs_, Z_NO_FLUSH);
        const std::size_t produced = before - zs_.avail_out;
        if (rc == Z_STREAM_END) {
            // Another member may follow; its header is checked like the first one's.
            auto next = fill();
            if (!next) return MakeError(next.error());
            // A reset keeps the bytes produced so far; they are returned below, or the loop
            // inflates the next member if there were none.
            if (*next)
                inflateReset(&zs_);
            else
                end_ = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return MakeError(zlibError(zs_, "gzip: invalid data"));
        }
        // Returns as soon as anything was produced; with zero output the loop tries again with
        // more input, so 0 is returned only at the end.
        if (produced > 0) return produced;
    }
    return std::size_t{0};
}

Result<std::size_t> GzipReader::Read(char* buf, std::size_t n) {
    if (n == 0) return std::size_t{0};
    // Bytes inflated during Open come out first, in order, before any new inflation.
    if (pendingOff_ < pending_.size()) {
        std::size_t k = std::min(n, pending_.size() - pendingOff_);
        std::memcpy(buf, pending_.data() + pendingOff_, k);
        pendingOff_ += k;
        return k;
    }
    return inflateInto(reinterpret_cast<unsigned char*>(buf), n);
}

Middleware GunzipHandler() {
    return [](Handler next) -> Handler {
        return [next = std::move(next)](ResponseWriter& w, Request& r) {
            // Any Content-Encoding containing gzip selects decompression; other bodies pass
            // through unchanged.
            if (r.Headers.Get("Content-Encoding").find("gzip") == std::string_view::npos) return next(w, r);
            auto reader = GzipReader::Open(std::move(r.Body));
            if (!reader) {
                // An unreadable header answers 400, and the rest of the chain does not run.
                w.WriteHeader(400);
                return;
            }
            r.Body = std::move(*reader);
            next(w, r);
        };
    };
}

}  // namespace ardvel::server
