/*
 * Turns request durations and drop counts into periodic summaries. Add and AddDrop append to the
 * pending minute under mu_, and the first of them starts a thread that calls Flush every interval
 * until the collector is destroyed. Flush swaps the pending data out, and Summarize derives the
 * average and approximate percentiles from nested bounded heaps. The report then goes to the
 * optional sink and to the stat log through FormatSummary, and EncodeReport gives its JSON form.
 * The worker's start and stop are guarded by taskMu_, which is separate from mu_.
 */
#include "stats/collector.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include "base/format.h"
#include "logging/logger.h"

namespace ardvel::stats {
namespace {

using Nanos = std::chrono::nanoseconds;

// topK keeps the k largest values of in as a min-heap: its front is the k-th largest. A
// value equal to the heap's smallest does not replace it.
std::vector<Nanos> topK(const std::vector<Nanos>& in, std::size_t k) {
    std::vector<Nanos> heap;
    heap.reserve(k);
    auto greater = std::greater<Nanos>();
    for (Nanos v : in) {
        if (heap.size() < k) {
            heap.push_back(v);
            std::push_heap(heap.begin(), heap.end(), greater);
        } else if (v > heap.front()) {
            std::pop_heap(heap.begin(), heap.end(), greater);
            heap.back() = v;
            std::push_heap(heap.begin(), heap.end(), greater);
        }
    }
    return heap;
}

float toMillis(Nanos d) { return static_cast<float>(d.count()) / 1e6f; }

// Zero and magnitudes from 1e-6 up to 1e21 use fixed notation, and all others use scientific. With
// no precision given, to_chars writes the shortest text that reads back as the same float, so 1/60
// gives 0.016666668 and 12 gives 12.
void appendFloat(std::string& out, float v) {
    char buf[64];
    const float a = std::fabs(v);
    auto fmt =
        (a == 0 || (a >= 1e-6f && a < 1e21f)) ? std::chars_format::fixed : std::chars_format::scientific;
    auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
    out.append(buf, r.ptr);
}

void appendJsonText(std::string& out, std::string_view s) {
    out += '"';
    // Bytes are read unsigned, so bytes of 0x80 and above, as in UTF-8, pass through unchanged;
    // only quote, backslash and control bytes are escaped.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

StatReport Summarize(std::string name, int pid, std::int64_t unixSeconds, const std::vector<Nanos>& durations,
                     std::int64_t drops) {
    StatReport r;
    r.Name = std::move(name);
    r.Pid = pid;
    r.Timestamp = unixSeconds;
    r.Drops = drops;
    const std::size_t n = durations.size();
    // The rate always divides by 60, whatever interval the collector runs at.
    r.ReqsPerSecond = static_cast<float>(n) / 60.0f;
    if (n == 0) return r;

    Nanos total{0};
    Nanos largest{0};
    for (Nanos d : durations) {
        total += d;
        largest = std::max(largest, d);
    }
    // The total is cut to whole milliseconds before dividing: two requests of 1.9 ms sum to
    // 3,800,000 ns, which becomes 3 ms and an average of 1.5.
    r.Average = static_cast<float>(total.count() / 1000000) / static_cast<float>(n);

    const float top = toMillis(largest);
    // Each level keeps a tenth of the one before it: n/2, n/10, n/100 and n/1000, rounded down.
    // For the values 1..1000 ms the heaps hold 500, 100, 10 and 1 values, and their smallest are
    // 501, 901, 991 and 1000.
    const std::size_t h = n / 2, t = h / 5, o = t / 10, p = o / 10;
    // Levels too small to fill keep the maximum, so a single 12.7 ms request reports 12.7 for
    // every percentile.
    r.Median = r.Top90th = r.Top99th = r.Top99p9th = top;
    if (h == 0) return r;
    auto half = topK(durations, h);
    r.Median = toMillis(half.front());
    if (t == 0) return r;
    auto tenth = topK(half, t);
    r.Top90th = toMillis(tenth.front());
    if (o == 0) return r;
    auto hundredth = topK(tenth, o);
    r.Top99th = toMillis(hundredth.front());
    if (p == 0) return r;
    r.Top99p9th = toMillis(topK(hundredth, p).front());
    return r;
}

std::string FormatSummary(const StatReport& r) {
    return Format(
        "(%s) - qps: %.1f/s, drops: %d, avg time: %.1fms, med: %.1fms, 90th: %.1fms, 99th: %.1fms, "
        "99.9th: %.1fms",
        r.Name, r.ReqsPerSecond, r.Drops, r.Average, r.Median, r.Top90th, r.Top99th, r.Top99p9th);
}

std::string EncodeReport(const StatReport& r) {
    std::string out = "{\"name\":";
    appendJsonText(out, r.Name);
    out += ",\"tm\":" + std::to_string(r.Timestamp);
    out += ",\"pid\":" + std::to_string(r.Pid);
    out += ",\"qps\":";
    appendFloat(out, r.ReqsPerSecond);
    out += ",\"drops\":" + std::to_string(r.Drops);
    out += ",\"avg\":";
    appendFloat(out, r.Average);
    out += ",\"med\":";
    appendFloat(out, r.Median);
    out += ",\"t90\":";
    appendFloat(out, r.Top90th);
    out += ",\"t99\":";
    appendFloat(out, r.Top99th);
    out += ",\"t99p9\":";
    appendFloat(out, r.Top99p9th);
    out += '}';
    return out;
}

Collector::Collector(std::string name, ReportSink sink, std::chrono::milliseconds interval)
    : name_(std::move(name)), pid_(static_cast<int>(getpid())), sink_(std::move(sink)), interval_(interval) {}

Collector::~Collector() {
    {
        std::lock_guard lock(taskMu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Collector::Add(Nanos duration) {
    {
        std::lock_guard lock(mu_);
        durations_.push_back(duration);
    }
    ensureStarted();
}

void Collector::AddDrop() {
    {
        std::lock_guard lock(mu_);
        drops_++;
    }
    ensureStarted();
}

void Collector::ensureStarted() {
    std::call_once(started_, [this] {
        std::lock_guard lock(taskMu_);
        if (!stop_) thread_ = std::thread([this] { run(); });
    });
}

void Collector::Flush() {
    std::vector<Nanos> durations;
    std::int64_t drops = 0;
    {
        std::lock_guard lock(mu_);
        // Swapping leaves empty storage and a zero drop count behind, so the summary runs without
        // mu_ while new requests go into the next minute.
        durations.swap(durations_);
        std::swap(drops, drops_);
    }
    // A failure inside one summary stays inside it; the next minute's summary runs as usual.
    try {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        StatReport r = Summarize(name_, pid_, now, durations, drops);
        if (sink_) sink_(r);
        logging::Stat(FormatSummary(r));
    } catch (const std::exception& e) {
        logging::Stack(e.what());
    }
}

void Collector::run() {
    // Each deadline advances from the previous one on the steady clock, so a slow Flush does not
    // shift later summaries; after an overrun the next wait returns at once.
    auto next = std::chrono::steady_clock::now() + interval_;
    std::unique_lock lock(taskMu_);
    while (!cv_.wait_until(lock, next, [this] { return stop_; })) {
        next += interval_;
        // taskMu_ is released during Flush so the destructor can set stop_ without waiting for the
        // summary to finish.
        lock.unlock();
        Flush();
        lock.lock();
    }
}

}  // namespace ardvel::stats
