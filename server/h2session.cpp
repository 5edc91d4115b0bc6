/*
 * Runs one HTTP/2 connection over a TLS stream with an nghttp2 server session. readLoop feeds
 * received bytes to nghttp2, whose callbacks build a Stream per request, buffer its body within
 * limits and hand the request to the worker pool once its END_STREAM arrives. When a handler
 * returns on the I/O thread, its answer is submitted with a data provider that reads from the
 * response buffer, and writeLoop drains nghttp2's output to the socket in chunks. The Wake timer
 * wakes the writer after input or a finished handler, and the Idle timer wakes Run once the last
 * handler has returned. Deadlines switch between the read timeout while no stream is open and the
 * write timeout during each write.
 */
#include "server/h2session.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "logging/logger.h"

namespace ardvel::server::detail {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
// Completion token that delivers errors as tuple elements instead of throwing, so each await
// checks ec itself.
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);
// Sent in the initial SETTINGS frame as the most streams the peer may have open at once.
constexpr std::uint32_t kMaxConcurrentStreams = 250;
// Output is gathered up to this size before one write.
constexpr std::size_t kWriteChunk = 64 << 10;

// HTTP/2 requires lower-case field names; response header names set by handlers pass through this.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The entry points into name and value without copying, so both strings must stay alive until the
// nghttp2 call that takes the array returns.
nghttp2_nv makeNv(const std::string& name, const std::string& value) {
    return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

struct H2Session::Impl {
    // Stream is one request and its answer. It stays alive while its handler runs, even when
    // the peer has reset the stream meanwhile.
    struct Stream {
        // Call binds the handler to onHandlerDone with this Stream as its owner, so the Stream
        // must keep a fixed address; the unique_ptr held in Streams gives it one.
        Stream(Impl& owner, std::int32_t id)
            : Owner(owner), Id(id), Call(owner.Env.Handle, &Impl::onHandlerDone, this, owner.Env.Mail) {}
        Impl& Owner;
        std::int32_t Id;
        Request Req;
        ResponseBuffer Resp;
        HandlerCall Call;
        std::string Body;
        // Each field counts as name + value + 32, the per-field overhead HTTP/2 uses for header
        // list size.
        std::size_t HeaderBytes = 0;
        // Bytes of the response body already handed to nghttp2 by readBody.
        std::size_t SendOffset = 0;
        // Set when content-length exceeds MaxBodyBytes; the data is then dropped and the handler
        // gets a TooLargeBody.
        bool DeclaredTooLarge = false;
        // Set when received data passes MaxBodyBytes without such a declaration; dispatch answers
        // 413.
        bool BodyOverBound = false;
        bool HeadersTooLarge = false;
        // True while the handler is on the pool; the Stream must not be erased then.
        bool Running = false;
        // Set by onStreamClose; tells handlerReturned to erase the stream instead of answering.
        bool Closed = false;
    };

    Impl(TlsStream& stream, const ConnectionEnv& env, std::string remote,
         std::function<void(std::chrono::nanoseconds)> setDeadline)
        : Tls(stream),
          Env(env),
          Remote(std::move(remote)),
          SetDeadline(std::move(setDeadline)),
          Wake(stream.get_executor()),
          Idle(stream.get_executor()) {
        // Registers the callbacks, creates the server session with this Impl as user data and
        // queues the SETTINGS frame; nothing goes out until writeLoop calls mem_send.
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Impl::onBeginHeaders);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &Impl::onHeader);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Impl::onDataChunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Impl::onFrame);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Impl::onStreamClose);
        nghttp2_session_server_new(&Session, callbacks, this);
        // The session keeps its own copy of the callbacks, so the table can be freed here.
        nghttp2_session_callbacks_del(callbacks);
        nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}};
        nghttp2_submit_settings(Session, NGHTTP2_FLAG_NONE, settings, 1);
    }
    ~Impl() { nghttp2_session_del(Session); }

    static Impl& self(void* user) { return *static_cast<Impl*>(user); }

    Stream* find(std::int32_t id) {
        auto it = Streams.find(id);
        return it == Streams.end() ? nullptr : it->second.get();
    }

    // Only a request's HEADERS frame creates a Stream; later header blocks of the same stream
    // reach onHeader through find.
    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto& s = self(user);
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto stream = std::make_unique<Stream>(s, frame->hd.stream_id);
        stream->Req.ProtoMajor = 2;
        stream->Req.ProtoMinor = 0;
        stream->Req.RemoteAddr = s.Remote;
        stream->Req.Ctx = Context().WithCancel();
        s.Streams[frame->hd.stream_id] = std::move(stream);
        // The stream map is no longer empty, so the read timeout is removed unless a write is
        // running.
        s.refreshDeadline();
        return 0;
    }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                        const uint8_t* value, size_t valuelen, uint8_t, void* user) {
        auto& s = self(user);
        Stream* st = s.find(frame->hd.stream_id);
        if (st == nullptr || frame->hd.type != NGHTTP2_HEADERS) return 0;
        std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        // For example "content-type" (12 bytes) with "text/plain" (10 bytes) adds 54.
        st->HeaderBytes += namelen + valuelen + 32;
        // Later fields are ignored, but the stream still runs to END_STREAM so that dispatch can
        // answer 431.
        if (st->HeaderBytes > s.Env.Options.MaxHeaderBytes) {
            st->HeadersTooLarge = true;
            return 0;
        }
        Request& r = st->Req;
        if (n == ":method") {
            r.Method.assign(v);
        } else if (n == ":path") {
            r.Target.assign(v);
        } else if (n == ":authority") {
            r.Host.assign(v);
        } else if (!n.empty() && n.front() != ':') {
            // :authority wins in either order: it overwrites Host, and host only fills Host while
            // it is empty.
            if (n == "host" && r.Host.empty()) r.Host.assign(v);
            if (n == "content-length") {
                std::uint64_t length = 0;
                // A value that is not all digits, such as "12a", leaves ContentLength and
                // DeclaredTooLarge untouched; the field is still recorded.
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), length);
                if (ec == std::errc() && end == v.data() + v.size()) {
                    // Clamped because ContentLength is signed and -1 means unknown.
                    r.ContentLength = static_cast<std::int64_t>(std::min<std::uint64_t>(length, INT64_MAX));
                    st->DeclaredTooLarge = length > s.Env.Options.MaxBodyBytes;
                }
            }
            r.Headers.Add(std::string(n), std::string(v));
        }
        return 0;
    }

    static int onDataChunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len,
                           void* user) {
        auto& s = self(user);
        Stream* st = s.find(id);
        // Once either limit is hit, further data is dropped while the stream continues to its end.
        if (st == nullptr || st->DeclaredTooLarge || st->BodyOverBound) return 0;
        // For example with MaxBodyBytes of 1 MiB, 1,000,000 bytes held plus a 100,000-byte chunk
        // marks the stream and frees what it held.
        if (st->Body.size() + len > s.Env.Options.MaxBodyBytes) {
            st->BodyOverBound = true;
            // Buffered counts bytes held by all streams, so it is reduced before the body is
            // freed.
            s.Buffered -= st->Body.size();
            // Swapping with an empty string releases the capacity, which clear() would keep.
            std::string().swap(st->Body);
            return 0;
        }
        // Bodies are buffered before their handlers run; bound what one connection holds.
        if (s.Buffered + len > 2 * s.Env.Options.MaxBodyBytes) {
            // With MaxBodyBytes of 1 MiB all streams together hold at most 2 MiB; the reset
            // stream's bytes are released later by onStreamClose.
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_ENHANCE_YOUR_CALM);
            return 0;
        }
        st->Body.append(reinterpret_cast<const char*>(data), len);
        s.Buffered += len;
        return 0;
    }

    // A request is dispatched on the END_STREAM flag of its HEADERS or DATA frame; Running keeps
    // it from being dispatched twice.
    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto& s = self(user);
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        Stream* st = s.find(frame->hd.stream_id);
        if (st == nullptr || st->Running) return 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST &&
            !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
            // A body follows: its length is unknown unless declared.
            if (st->Req.ContentLength == 0 && !st->Req.Headers.Has("content-length"))
                st->Req.ContentLength = -1;
            return 0;
        }
        if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) s.dispatch(*st);
        return 0;
    }

    static int onStreamClose(nghttp2_session*, int32_t id, uint32_t, void* user) {
        auto& s = self(user);
        auto it = s.Streams.find(id);
        if (it == s.Streams.end()) return 0;
        Stream& st = *it->second;
        // A Running stream stays in the map because the handler still uses its Request and
        // response; handlerReturned erases it.
        st.Closed = true;
        s.Buffered -= st.Body.size();
        if (st.Running) {
            // The peer reset the stream or the connection ends: the answer reaches nobody.
            st.Req.Ctx.Cancel(CancelReason::ClientGone);
        } else {
            s.Streams.erase(it);
        }
        s.refreshDeadline();
        return 0;
    }

    // answerDirectly answers a request that the handler never sees.
    void answerDirectly(Stream& st, int status) {
        // No body is written, so submitResponse sends headers only, with content-length 0 where
        // the status allows a body.
        st.Resp.WriteHeader(status);
        submitResponse(st);
    }

    // Checks run in order: oversized headers 431, an undeclared body overrun 413, a bad target
    // 400; a declared oversize body still reaches the handler.
    void dispatch(Stream& st) {
        if (st.HeadersTooLarge) return answerDirectly(st, 431);
        if (st.BodyOverBound && !st.DeclaredTooLarge) return answerDirectly(st, 413);
        if (!SetTarget(st.Req, st.Req.Target)) return answerDirectly(st, 400);
        if (st.DeclaredTooLarge) {
            st.Req.Body = std::make_unique<TooLargeBody>();
        } else {
            // The buffered bytes leave the connection's count as they move into the reader.
            Buffered -= st.Body.size();
            st.Req.Body = std::make_unique<StringBodyReader>(std::move(st.Body));
            // Leaves the moved-from string empty, so onStreamClose subtracts nothing more.
            st.Body.clear();
        }
        st.Call.Prepare(st.Req, st.Resp);
        // A refused submission is answered 503 without the handler running.
        if (!Env.Pool.TrySubmit(st.Call, false)) return answerDirectly(st, 503);
        WakeWorkersSoon(Env.Pool, Tls.get_executor());
        st.Running = true;
        // Run waits until this count returns to zero before the session may be destroyed.
        InFlight++;
    }

    // onHandlerDone runs on the connection's I/O thread.
    static void onHandlerDone(void* owner) noexcept {
        auto* st = static_cast<Stream*>(owner);
        st->Owner.handlerReturned(*st);
    }

    void handlerReturned(Stream& st) {
        st.Running = false;
        InFlight--;
        if (st.Closed) {
            // The peer closed the stream while the handler ran; onStreamClose left the entry for
            // this moment.
            Streams.erase(st.Id);
        } else if (st.Call.Failed()) {
            // As over HTTP/1.1, a handler that threw gets no answer.
            nghttp2_submit_rst_stream(Session, NGHTTP2_FLAG_NONE, st.Id, NGHTTP2_INTERNAL_ERROR);
        } else {
            submitResponse(st);
        }
        wakeWriter();
        // Lets Run's waiting loop re-check whether it may return.
        if (InFlight == 0) Idle.cancel();
    }

    void submitResponse(Stream& st) {
        int status = st.Resp.Status();
        std::vector<std::string> store;
        // Two strings per header plus room for the fields added below.
        store.reserve(2 * st.Resp.SentHeaders().All().size() + 10);
        auto add = [&](std::string name, std::string value) {
            store.push_back(std::move(name));
            store.push_back(std::move(value));
        };
        add(":status", std::to_string(status));
        bool hasDate = false, hasType = false;
        for (const auto& [name, value] : st.Resp.SentHeaders().All()) {
            if (ExcludedResponseHeader(name) || name.empty()) continue;
            if (EqualFold(name, "Date")) hasDate = true;
            if (EqualFold(name, "Content-Type")) hasType = true;
            std::string v = value;
            // A line break in a handler's value would break the field, so it becomes a blank.
            for (char& c : v)
                if (c == '\r' || c == '\n') c = ' ';
            add(lower(name), std::move(v));
        }
        if (!hasDate) add("date", std::string(HttpDate()));
        // A HEAD answer or an empty body gets no DATA frames, yet content-length still states the
        // body's size.
        bool body = BodyAllowed(status) && st.Req.Method != "HEAD" && !st.Resp.Body().empty();
        if (BodyAllowed(status)) {
            if (!hasType && !st.Resp.Body().empty())
                add("content-type", std::string(SniffContentType(st.Resp.Body())));
            add("content-length", std::to_string(st.Resp.Body().size()));
        }
        std::vector<nghttp2_nv> nva;
        nva.reserve(store.size() / 2);
        // nva is built only after store is complete, since growing store could move the bytes of
        // short strings.
        for (std::size_t i = 0; i < store.size(); i += 2) nva.push_back(makeNv(store[i], store[i + 1]));
        nghttp2_data_provider provider{};
        provider.source.ptr = &st;
        provider.read_callback = &Impl::readBody;
        st.SendOffset = 0;
        // With no provider the HEADERS frame itself ends the stream.
        nghttp2_submit_response(Session, st.Id, nva.data(), nva.size(), body ? &provider : nullptr);
    }

    // Copies at most length bytes per call and flags EOF at the end; a 40,000-byte body read with
    // length 16,384 yields 16,384, 16,384, then 7,232 with EOF.
    static ssize_t readBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void*) {
        auto* st = static_cast<Stream*>(source->ptr);
        const std::string& body = st->Resp.Body();
        std::size_t n = std::min(length, body.size() - st->SendOffset);
        std::memcpy(buf, body.data() + st->SendOffset, n);
        st->SendOffset += n;
        if (st->SendOffset == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    // Cancelling completes the writer's pending wait; when the writer is not waiting it will call
    // mem_send again anyway before it waits.
    void wakeWriter() { Wake.cancel(); }

    // refreshDeadline: an idle session is bounded by the read timeout, a session with open
    // streams only by the write timeout of each write.
    void refreshDeadline() {
        // During a write the write timeout stays armed; writeLoop refreshes after the write ends.
        if (Writing) return;
        SetDeadline(Streams.empty() ? Env.Options.ReadTimeout : std::chrono::nanoseconds::zero());
    }

    bool done() const {
        // nghttp2 wants neither to read nor to write once both sides have finished, for example
        // after GOAWAY and the last stream closing.
        return Failed || (!nghttp2_session_want_read(Session) && !nghttp2_session_want_write(Session));
    }

    asio::awaitable<void> readLoop() {
        std::vector<uint8_t> buf(16 << 10);
        refreshDeadline();
        while (!done()) {
            auto [ec, n] = co_await Tls.async_read_some(asio::buffer(buf), kTok);
            if (ec) break;
            // Callbacks run inside this call; a negative result is a protocol or callback error
            // and ends reading.
            if (nghttp2_session_mem_recv(Session, buf.data(), n) < 0) break;
            // Received frames may have queued output such as SETTINGS acknowledgements or answers.
            wakeWriter();
        }
        ReaderDone = true;
        wakeWriter();
    }

    asio::awaitable<void> writeLoop() {
        std::string out;
        for (;;) {
            out.clear();
            while (out.size() < kWriteChunk) {
                const uint8_t* data = nullptr;
                // data points into nghttp2's buffer and is valid only until the next mem_send, so
                // it is copied into out.
                ssize_t n = nghttp2_session_mem_send(Session, &data);
                if (n < 0) {
                    Failed = true;
                    break;
                }
                if (n == 0) break;
                out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (!out.empty()) {
                // Writing keeps refreshDeadline from removing the write timeout while the write
                // runs.
                Writing = true;
                SetDeadline(Env.Options.WriteTimeout);
                auto [ec, n] = co_await asio::async_write(Tls, asio::buffer(out), kTok);
                Writing = false;
                refreshDeadline();
                if (ec) {
                    Failed = true;
                    break;
                }
                // More output may have been queued meanwhile, so the loop asks nghttp2 again
                // before waiting.
                continue;
            }
            if (Failed || ReaderDone || done()) break;
            // Waits with no expiry until wakeWriter cancels the timer.
            Wake.expires_at(Clock::time_point::max());
            co_await Wake.async_wait(kTok);
        }
        // Ends a read still waiting for the peer.
        boost::system::error_code ignored;
        // Shutting down and cancelling the socket makes a pending async_read_some in readLoop
        // complete with an error.
        Tls.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        Tls.next_layer().cancel(ignored);
    }

    TlsStream& Tls;
    ConnectionEnv Env;
    std::string Remote;
    std::function<void(std::chrono::nanoseconds)> SetDeadline;
    asio::steady_timer Wake;  // wakes the writer when output may be pending
    asio::steady_timer Idle;  // wakes Run when the last handler returned
    nghttp2_session* Session = nullptr;
    std::unordered_map<std::int32_t, std::unique_ptr<Stream>> Streams;
    // Body bytes held by all streams, limited to twice MaxBodyBytes by onDataChunk.
    std::size_t Buffered = 0;
    int InFlight = 0;
    bool Writing = false;
    bool ReaderDone = false;
    bool Failed = false;
};

H2Session::H2Session(TlsStream& stream, const ConnectionEnv& env, std::string remoteAddr,
                     std::function<void(std::chrono::nanoseconds)> setDeadline)
    : impl_(std::make_unique<Impl>(stream, env, std::move(remoteAddr), std::move(setDeadline))) {}

H2Session::~H2Session() = default;

asio::awaitable<void> H2Session::Run() {
    Impl& s = *impl_;
    bool writerDone = false;
    // The completion handler refers to Run's locals, which stay alive because Run loops until
    // writerDone is set.
    asio::co_spawn(s.Tls.get_executor(), s.writeLoop(), [&s, &writerDone](std::exception_ptr e) {
        if (e) s.Failed = true;
        writerDone = true;
        s.Idle.cancel();
    });
    co_await s.readLoop();
    // Running handlers see their context cancelled and may stop early.
    for (auto& [id, st] : s.Streams) st->Req.Ctx.Cancel(CancelReason::ClientGone);
    // Handlers still running hold pointers into this session: wait for them and the writer.
    while (s.InFlight > 0 || !writerDone) {
        // Wakes the writer so that it sees ReaderDone and ends.
        s.wakeWriter();
        s.Idle.expires_at(Clock::time_point::max());
        co_await s.Idle.async_wait(kTok);
    }
}

void H2Session::Shutdown() {
    Impl& s = *impl_;
    // The last processed stream id lets streams up to it finish while new ones are refused; the
    // session ends once nghttp2 wants neither to read nor to write.
    nghttp2_submit_goaway(s.Session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(s.Session),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    s.wakeWriter();
}

}  // namespace ardvel::server::detail
