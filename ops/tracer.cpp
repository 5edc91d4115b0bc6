/*
 * Parses and writes W3C traceparent, tracestate and baggage headers, makes random ids and samples
 * roots by ratio. It also runs spans and the provider that passes ended sampled spans to
 * processors. Parsers walk string_views and return nullopt on any malformed part, building a
 * normalised copy as they go. StartSpan gives each Span a shared pointer back to its provider, and
 * Span::End calls onEnd, which fans out to processors unless Shutdown ran. A leaked process-wide
 * TracerState keeps the installed provider, started endpoints and error handler under one mutex.
 */
#include "ops/tracer.h"

#include <cstdlib>
#include <random>
#include <set>
#include <thread>

namespace ardvel::ops {
namespace {

// Indexed by a nibble 0..15, so encodeHex always writes lower-case digits.
constexpr char kHex[] = "0123456789abcdef";

int lowerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper-case hex is refused by the W3C rules
}

// Fills out from exactly 2*N lower-case hex characters, high nibble first; on failure out may
// already be partly written.
template <std::size_t N>
bool decodeHex(std::string_view s, std::array<std::uint8_t, N>& out) {
    if (s.size() != 2 * N) return false;
    for (std::size_t i = 0; i < N; i++) {
        int hi = lowerHexValue(s[2 * i]), lo = lowerHexValue(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

template <std::size_t N>
std::string encodeHex(const std::array<std::uint8_t, N>& in) {
    std::string s(2 * N, '0');
    for (std::size_t i = 0; i < N; i++) {
        s[2 * i] = kHex[in[i] >> 4];
        s[2 * i + 1] = kHex[in[i] & 0xf];
    }
    return s;
}

template <std::size_t N>
bool allZero(const std::array<std::uint8_t, N>& a) {
    for (auto b : a)
        if (b != 0) return false;
    return true;
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// splitList cuts a comma-separated header value into its members.
std::vector<std::string_view> splitList(std::string_view s, char sep) {
    // Always returns at least one element: an empty input gives one empty view, and "a,,b" gives
    // "a", "" and "b"; the views point into s.
    std::vector<std::string_view> out;
    for (;;) {
        auto pos = s.find(sep);
        out.push_back(s.substr(0, pos));
        if (pos == std::string_view::npos) break;
        s.remove_prefix(pos + 1);
    }
    return out;
}

bool isLcAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isKeyChar(char c) { return isLcAlpha(c) || isDigit(c) || c == '_' || c == '-' || c == '*' || c == '/'; }

// One key part must be 1..maxLen characters. It starts with a lower-case letter, or a digit when
// digitFirst is set, and the rest are lower-case letters, digits, '_', '-', '*' or '/'.
bool validKeyPart(std::string_view s, std::size_t maxLen, bool digitFirst) {
    if (s.empty() || s.size() > maxLen) return false;
    if (!(isLcAlpha(s[0]) || (digitFirst && isDigit(s[0])))) return false;
    for (char c : s.substr(1))
        if (!isKeyChar(c)) return false;
    return true;
}

bool validTraceStateKey(std::string_view key) {
    // With an '@' the key is tenant@vendor: the tenant may be up to 241 characters and start with
    // a digit, the vendor up to 14 and must start with a letter. Without one the key may be up to
    // 256 characters.
    auto at = key.find('@');
    if (at == std::string_view::npos) return validKeyPart(key, 256, false);
    return validKeyPart(key.substr(0, at), 241, true) && validKeyPart(key.substr(at + 1), 14, false);
}

bool validTraceStateValue(std::string_view v) {
    // A value is 1..256 printable ASCII characters other than ',' and '=', and must not end with a
    // space.
    if (v.empty() || v.size() > 256 || v.back() == ' ') return false;
    for (char c : v)
        if (c < 0x20 || c > 0x7e || c == ',' || c == '=') return false;
    return true;
}

bool isTokenChar(char c) {
    if (isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool validToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isTokenChar(c)) return false;
    return true;
}

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts printable ASCII except space, '"', ',', ';' and '\\', so controls and bytes above 0x7e
// fail; an empty value passes the loop.
bool validBaggageValue(std::string_view v) {
    for (std::size_t i = 0; i < v.size(); i++) {
        auto c = static_cast<unsigned char>(v[i]);
        bool octet = c == 0x21 || (c >= 0x23 && c <= 0x2b) || (c >= 0x2d && c <= 0x3a) ||
                     (c >= 0x3c && c <= 0x5b) || (c >= 0x5d && c <= 0x7e);
        if (!octet) return false;
        // A '%' must be followed by two hex digits of either case, so "a=%zz" fails here.
        if (c == '%' && (i + 2 >= v.size() || !isHexDigit(v[i + 1]) || !isHexDigit(v[i + 2]))) return false;
    }
    return true;
}

// normaliseBaggagePair checks "key OWS = OWS value" (value optional for properties) and
// writes it without blanks.
bool normaliseBaggagePair(std::string_view s, bool valueRequired, std::string& out) {
    // Example: " serverNode = DF%2028 " trims to key serverNode and value DF%2028, and is appended
    // as serverNode=DF%2028.
    s = trimOws(s);
    auto eq = s.find('=');
    // Without '=' only a bare property name is allowed, so when a value is required "novalue"
    // fails.
    if (eq == std::string_view::npos) {
        if (valueRequired || !validToken(s)) return false;
        out.append(s);
        return true;
    }
    auto key = trimOws(s.substr(0, eq));
    auto value = trimOws(s.substr(eq + 1));
    if (!validToken(key) || !validBaggageValue(value)) return false;
    out.append(key).append("=").append(value);
    return true;
}

// xoshiro256**: fast, per thread, seeded once from the system's random device.
struct FastRandom {
    std::uint64_t s[4];
    // Eight 32-bit words from the random device are mixed by seed_seq and packed in pairs into the
    // four 64-bit state words.
    FastRandom() {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        std::uint32_t words[8];
        seq.generate(words, words + 8);
        for (int i = 0; i < 4; i++) s[i] = (std::uint64_t{words[2 * i]} << 32) | words[2 * i + 1];
        // An all-zero state would stay zero for ever, so it is forced nonzero.
        if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;
    }
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t Next() {
        const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

std::uint64_t nextRandom() {
    // thread_local gives each thread its own generator, seeded on first use in that thread, so
    // Next needs no lock.
    thread_local FastRandom rng;
    return rng.Next();
}

void putBigEndian(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; i--) {
        p[i] = static_cast<std::uint8_t>(v & 0xff);
        v >>= 8;
    }
}

// Replaces each %XX with its byte and copies any other character as it is, including a '%' not
// followed by two hex digits; "prod%20eu" becomes "prod eu".
std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && isHexDigit(s[i + 1]) && isHexDigit(s[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct TracerState {
    std::mutex mu;
    std::shared_ptr<TracerProvider> provider;
    std::set<std::string> endpoints;
    std::function<void(std::string_view)> errorHandler;
};

TracerState& state() {
    static TracerState* s = new TracerState();  // used by spans that may end during exit
    return *s;
}

}  // namespace

bool SpanContext::Valid() const { return !allZero(Trace) && !allZero(Span); }

std::string HexTraceId(const TraceId& id) { return encodeHex(id); }
std::string HexSpanId(const SpanId& id) { return encodeHex(id); }

std::optional<SpanContext> ParseTraceParent(std::string_view h, std::string_view tracestate) {
    // Blanks and tabs around the header are trimmed first. Positions 2, 35 and 52 must then be
    // dashes, and a header shorter than 55 fails before any index is read.
    h = trimOws(h);
    // version "-" trace-id "-" parent-id "-" flags: 2 + 1 + 32 + 1 + 16 + 1 + 2 characters.
    if (h.size() < 55 || h[2] != '-' || h[35] != '-' || h[52] != '-') return std::nullopt;
    std::array<std::uint8_t, 1> version{}, flags{};
    SpanContext sc;
    // The version is decoded as one lower-case byte, so "0A" fails and 0xff is refused.
    if (!decodeHex(h.substr(0, 2), version) || version[0] == 0xff) return std::nullopt;
    if (!decodeHex(h.substr(3, 32), sc.Trace) || !decodeHex(h.substr(36, 16), sc.Span) ||
        !decodeHex(h.substr(53, 2), flags)) {
        return std::nullopt;
    }
    // Version 00 has exactly four fields; a later version may append fields after a dash.
    if (version[0] == 0 && h.size() != 55) return std::nullopt;
    // For a later version a 56th character must begin a new field, so "-01x" is refused while
    // "-01-what-ever" is accepted.
    if (h.size() > 55 && h[55] != '-') return std::nullopt;
    if (!sc.Valid()) return std::nullopt;
    sc.Flags = flags[0] & kFlagSampled;
    sc.Remote = true;
    // A malformed tracestate never affects the traceparent.
    if (auto ts = ParseTraceState(tracestate)) sc.TraceState = std::move(*ts);
    return sc;
}

// Writes version 00 and only the sampled bit; tracestate is not part of this header.
std::string FormatTraceParent(const SpanContext& sc) {
    std::string s = "00-";
    s += encodeHex(sc.Trace);
    s += '-';
    s += encodeHex(sc.Span);
    s += sc.Sampled() ? "-01" : "-00";
    return s;
}

std::optional<std::string> ParseTraceState(std::string_view text) {
    std::string out;
    std::vector<std::string_view> keys;
    for (auto member : splitList(text, ',')) {
        member = trimOws(member);
        // Empty members, such as one after a trailing comma, are skipped rather than refused.
        if (member.empty()) continue;
        auto eq = member.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        auto key = member.substr(0, eq);
        // The value is everything after the first '=', so "a=b=c" gives the value "b=c", which
        // fails on its '='.
        auto value = member.substr(eq + 1);
        if (!validTraceStateKey(key) || !validTraceStateValue(value)) return std::nullopt;
        // keys holds views into text; the linear duplicate check stays short because a 33rd key
        // ends the parse.
        for (auto k : keys)
            if (k == key) return std::nullopt;
        keys.push_back(key);
        if (keys.size() > 32) return std::nullopt;
        if (!out.empty()) out += ',';
        out.append(member);
    }
    return out;
}

std::optional<std::string> ParseBaggage(std::string_view text) {
    // A blank header is valid and yields an empty list; the byte and member limits are checked on
    // the raw text before any member is parsed.
    if (trimOws(text).empty()) return std::string();
    if (text.size() > 8192) return std::nullopt;
    auto members = splitList(text, ',');
    if (members.size() > 180) return std::nullopt;
    std::string out;
    for (auto member : members) {
        if (!out.empty()) out += ',';
        auto parts = splitList(member, ';');
        // parts[0] is the key=value pair, which needs a value; later parts are properties that may
        // be bare names. Any failure drops the whole header, and an empty member as in "a=1,,b=2"
        // fails as a pair without '='.
        if (!normaliseBaggagePair(parts[0], true, out)) return std::nullopt;
        for (std::size_t i = 1; i < parts.size(); i++) {
            out += ';';
            if (!normaliseBaggagePair(parts[i], false, out)) return std::nullopt;
        }
    }
    return out;
}

TraceId NewTraceId() {
    TraceId id;
    // Loops until some byte is nonzero; the second random word fills bytes 8..15, which the
    // sampler reads.
    do {
        putBigEndian(id.data(), nextRandom());
        putBigEndian(id.data() + 8, nextRandom());
    } while (allZero(id));
    return id;
}

SpanId NewSpanId() {
    SpanId id;
    do putBigEndian(id.data(), nextRandom());
    while (allZero(id));
    return id;
}

Sampler::Sampler(double ratio) : ratio_(ratio) {
    // !(ratio > 0) also catches negative and NaN ratios, giving bound 0 so no root is sampled.
    // Otherwise, for example, ratio 0.5 gives bound 2^62, half of the 2^63 values that 63 bits can
    // take.
    if (!(ratio > 0))
        bound_ = 0;
    else if (ratio >= 1)
        bound_ = std::uint64_t{1} << 63;
    else
        bound_ = static_cast<std::uint64_t>(ratio * 9223372036854775808.0);
}

bool Sampler::ShouldSample(const SpanContext* parent, const TraceId& trace) const {
    // A valid parent decides alone, whatever the ratio.
    if (parent != nullptr && parent->Valid()) return parent->Sampled();
    if (ratio_ >= 1) return true;
    std::uint64_t x = 0;
    // Reads bytes 8..15 big-endian. If only the last byte is set, to 2, then x = 2 and x >> 1 = 1,
    // below any positive bound. All 0xff gives 2^63 - 1, which is not below 2^62.
    for (int i = 8; i < 16; i++) x = x << 8 | trace[i];
    return (x >> 1) < bound_;
}

Span::Span(std::shared_ptr<TracerProvider> provider, SpanData data)
    : provider_(std::move(provider)), data_(std::move(data)) {}

// Ending in the destructor reports a span never ended explicitly; a moved-from Span holds a null
// provider, so only the moved-to one reports.
Span::~Span() { End(); }

void Span::SetAttribute(std::string key, AttrValue value) {
    if (!Recording()) return;
    // An existing key is overwritten in place, keeping its position; a new key is appended.
    for (auto& [k, v] : data_.Attrs) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    data_.Attrs.emplace_back(std::move(key), std::move(value));
}

void Span::SetStatus(SpanStatus status, std::string text) {
    if (!Recording()) return;
    data_.Status = status;
    data_.StatusText = std::move(text);
}

void Span::End() {
    if (ended_ || provider_ == nullptr) return;
    // ended_ is set before the sampled check, so an unsampled span is also marked ended and any
    // second End returns at once.
    ended_ = true;
    if (!data_.Context.Sampled()) return;
    data_.End = std::chrono::system_clock::now();
    provider_->onEnd(data_);
}

Resource MakeResource(std::string_view serviceName) {
    Resource r;
    // set overwrites a key already present in place, so service.name keeps the position of its
    // first source.
    auto set = [&r](std::string key, std::string value) {
        for (auto& kv : r) {
            if (kv.first == key) {
                kv.second = std::move(value);
                return;
            }
        }
        r.emplace_back(std::move(key), std::move(value));
    };
    // Later sources win: OTEL_RESOURCE_ATTRIBUTES first, then a non-empty OTEL_SERVICE_NAME, then
    // a non-empty serviceName. Pairs without '=' or with an empty key are skipped, and values are
    // trimmed and percent-decoded.
    if (const char* attrs = std::getenv("OTEL_RESOURCE_ATTRIBUTES"); attrs != nullptr) {
        for (auto pair : splitList(attrs, ',')) {
            auto eq = pair.find('=');
            if (eq == std::string_view::npos) continue;
            auto key = trimOws(pair.substr(0, eq));
            if (key.empty()) continue;
            set(std::string(key), percentDecode(trimOws(pair.substr(eq + 1))));
        }
    }
    if (const char* name = std::getenv("OTEL_SERVICE_NAME"); name != nullptr && *name != '\0')
        set("service.name", name);
    if (!serviceName.empty()) set("service.name", std::string(serviceName));
    return r;
}

TracerProvider::TracerProvider(Resource resource, Sampler sampler)
    : resource_(std::move(resource)), sampler_(sampler) {}

Span TracerProvider::StartSpan(std::string name, const SpanContext& parent) {
    SpanData d;
    d.Name = std::move(name);
    const bool hasParent = parent.Valid();
    // A child keeps its parent's trace id and tracestate and gets a fresh span id from NewSpanId;
    // a root gets a fresh trace id and no tracestate.
    d.Context.Trace = hasParent ? parent.Trace : NewTraceId();
    d.Context.Span = NewSpanId();
    d.Context.TraceState = hasParent ? parent.TraceState : std::string();
    d.Context.Flags =
        sampler_.ShouldSample(hasParent ? &parent : nullptr, d.Context.Trace) ? kFlagSampled : 0;
    if (hasParent) d.Parent = parent;
    // Start is stamped only when sampled, since unsampled spans never reach a processor.
    if (d.Context.Sampled()) d.Start = std::chrono::system_clock::now();
    // shared_from_this needs this provider to be owned by a shared_ptr, as make_shared in
    // StartAgent does.
    return Span(shared_from_this(), std::move(d));
}

void TracerProvider::AddProcessor(std::shared_ptr<SpanProcessor> p) {
    std::lock_guard lock(mu_);
    processors_.push_back(std::move(p));
}

void TracerProvider::onEnd(const SpanData& span) {
    std::vector<std::shared_ptr<SpanProcessor>> processors;
    {
        std::lock_guard lock(mu_);
        if (shutdown_) return;
        // Processors are copied under the lock and called outside it, so a processor may call
        // AddProcessor or Shutdown without blocking on mu_; after Shutdown, spans are dropped
        // here.
        processors = processors_;
    }
    for (auto& p : processors) p->OnEnd(span);
}

void TracerProvider::Shutdown() {
    std::vector<std::shared_ptr<SpanProcessor>> processors;
    {
        std::lock_guard lock(mu_);
        if (shutdown_) return;
        shutdown_ = true;
        // Swapping empties processors_, and the shutdown_ flag makes any later call return, so the
        // processors are shut down by one call only.
        processors.swap(processors_);
    }
    for (auto& p : processors) p->Shutdown();
}

void InstallTracerProvider(std::shared_ptr<TracerProvider> provider) {
    std::lock_guard lock(state().mu);
    state().provider = std::move(provider);
}

std::shared_ptr<TracerProvider> CurrentTracerProvider() {
    std::lock_guard lock(state().mu);
    return state().provider;
}

void ShutdownTracerProvider() {
    std::shared_ptr<TracerProvider> p;
    {
        std::lock_guard lock(state().mu);
        p.swap(state().provider);
    }
    if (p) p->Shutdown();
}

void SetTracerErrorHandler(std::function<void(std::string_view)> handler) {
    std::lock_guard lock(state().mu);
    state().errorHandler = std::move(handler);
}

void ReportTracerError(std::string_view error) {
    std::function<void(std::string_view)> h;
    {
        std::lock_guard lock(state().mu);
        // The handler is copied under the lock and run outside it, so it may itself call
        // SetTracerErrorHandler.
        h = state().errorHandler;
    }
    if (h) h(error);
}

bool StartAgent(const AgentOptions& opts) {
    // Disabled returns before the endpoint is recorded, so a later enabled call with that endpoint
    // still installs.
    if (opts.Disabled) return false;
    std::lock_guard lock(state().mu);
    // insert reports false for an endpoint already started, the empty string included, and the
    // installed provider is left as it is; a new endpoint replaces it.
    if (!state().endpoints.insert(opts.Endpoint).second) return false;
    state().provider = std::make_shared<TracerProvider>(MakeResource(opts.Name), Sampler(opts.Sampler));
    return true;
}

void ResetAgentForTest() {
    std::lock_guard lock(state().mu);
    state().endpoints.clear();
    state().provider.reset();
}

}  // namespace ardvel::ops
