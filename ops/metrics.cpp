/*
 * Implements a Prometheus-style metrics registry. Counter and histogram vectors keep one series
 * per distinct list of label values, in a map behind a shared mutex. Series values are atomics, so
 * updating an existing series needs only the shared lock, and the exclusive lock is taken only to
 * create a series. The Registry refuses collectors whose family names clash and writes the
 * exposition by copying its list under its lock, sorting it by first name and letting each
 * collector append its text. ProcessCollector reads /proc anew on each write.
 */
#include "ops/metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace ardvel::ops {
namespace {

std::atomic<bool> gMetricsEnabled{false};

// Backslash and newline are always escaped; the double quote is escaped only inside label values
// (quote true), so help text keeps bare quotes. For example, a label value a"b gives a\"b.
void appendEscaped(std::string& out, std::string_view s, bool quote) {
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (quote && c == '"')
            out += "\\\"";
        else
            out += c;
    }
}

void appendHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
    out.append("# HELP ").append(name).append(" ");
    appendEscaped(out, help, false);
    out.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

// appendLabels writes {a="x",b="y"} with an optional extra pair (the histogram's le).
void appendLabels(std::string& out, const std::vector<std::string>& names,
                  const std::vector<std::string>& values, std::string_view extraName = {},
                  std::string_view extraValue = {}) {
    // With no labels and no extra pair, nothing is written, so an unlabeled series prints its bare
    // name. Example: labels {method}, values {GET} and le 0.5 give {method="GET",le="0.5"}. The
    // extra value is written unescaped.
    if (names.empty() && extraName.empty()) return;
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < names.size(); i++) {
        if (!first) out += ',';
        first = false;
        out.append(names[i]).append("=\"");
        appendEscaped(out, values[i], true);
        out += '"';
    }
    if (!extraName.empty()) {
        if (!first) out += ',';
        out.append(extraName).append("=\"").append(extraValue).append("\"");
    }
    out += '}';
}

void appendSample(std::string& out, std::string_view name, double v) {
    out.append(name).append(" ").append(FormatValue(v)).append("\n");
}

}  // namespace

// std::to_chars without a format gives the shortest text that reads back as the same double, so
// 1.0 gives "1" and 0.5 gives "0.5".
std::string FormatValue(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Empty parts are skipped, so no doubled or leading underscore appears: Namespace "http", an empty
// Subsystem and Name "requests_total" give "http_requests_total".
std::string FullName(const VecOpts& opts) {
    std::string out;
    for (const std::string* part : {&opts.Namespace, &opts.Subsystem, &opts.Name}) {
        if (part->empty()) continue;
        if (!out.empty()) out += '_';
        out += *part;
    }
    return out;
}

// name_ is built from opts_, not from the moved-from opts; this relies on opts_ being declared
// before name_.
CounterVec::CounterVec(VecOpts opts) : opts_(std::move(opts)), name_(FullName(opts_)) {}

// A wrong number of label values or a negative amount is dropped without notice, so a counter
// never goes down. Under the exclusive lock the lookup is done again through operator[], because
// another thread may have created the series between the two locks; the null check then keeps that
// series.
void CounterVec::Add(const std::vector<std::string>& labelValues, double v) {
    if (labelValues.size() != opts_.Labels.size() || v < 0) return;
    {
        std::shared_lock lock(mu_);
        if (auto it = series_.find(labelValues); it != series_.end()) {
            it->second->Value.fetch_add(v, std::memory_order_relaxed);
            return;
        }
    }
    std::unique_lock lock(mu_);
    auto& s = series_[labelValues];
    if (!s) s = std::make_unique<Series>();
    s->Value.fetch_add(v, std::memory_order_relaxed);
}

double CounterVec::Value(const std::vector<std::string>& labelValues) const {
    std::shared_lock lock(mu_);
    auto it = series_.find(labelValues);
    return it == series_.end() ? 0 : it->second->Value.load(std::memory_order_relaxed);
}

// A vector with no series writes nothing, not even its header. Series come out in map order, that
// is sorted by their label values.
void CounterVec::Write(std::string& out) const {
    std::shared_lock lock(mu_);
    if (series_.empty()) return;
    appendHeader(out, name_, opts_.Help, "counter");
    for (const auto& [labels, s] : series_) {
        out += name_;
        appendLabels(out, opts_.Labels, labels);
        out.append(" ").append(FormatValue(s->Value.load(std::memory_order_relaxed))).append("\n");
    }
}

HistogramVec::HistogramVec(VecOpts opts, std::vector<double> buckets)
    : opts_(std::move(opts)), name_(FullName(opts_)), bounds_(std::move(buckets)) {
    // Sorting keeps lower_bound valid in Observe and makes the cumulative bucket lines come out in
    // ascending le order.
    std::sort(bounds_.begin(), bounds_.end());
}

// lower_bound finds the first bound not below v, so a value equal to a bound counts in that
// bucket. With bounds {0.1, 0.5, 1}, v = 0.5 goes to index 1. v = 2 gives index 3, which only adds
// to Sum and Count and so shows only in +Inf.
void HistogramVec::Observe(const std::vector<std::string>& labelValues, double v) {
    if (labelValues.size() != opts_.Labels.size()) return;
    auto record = [&](Series& s) {
        std::size_t i = std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin();
        if (i < bounds_.size()) s.Buckets[i].fetch_add(1, std::memory_order_relaxed);
        s.Sum.fetch_add(v, std::memory_order_relaxed);
        s.Count.fetch_add(1, std::memory_order_relaxed);
    };
    {
        std::shared_lock lock(mu_);
        if (auto it = series_.find(labelValues); it != series_.end()) return record(*it->second);
    }
    std::unique_lock lock(mu_);
    auto& s = series_[labelValues];
    // A new series gets one counter per bound; there is no separate +Inf slot, because +Inf is
    // written from Count.
    if (!s) s = std::make_unique<Series>(bounds_.size());
    record(*s);
}

std::uint64_t HistogramVec::Count(const std::vector<std::string>& labelValues) const {
    std::shared_lock lock(mu_);
    auto it = series_.find(labelValues);
    return it == series_.end() ? 0 : it->second->Count.load(std::memory_order_relaxed);
}

// Stored buckets are per interval, and the output sums them. Example: bucket counts {2, 0, 1} plus
// one value above every bound write 2, 2, 3 and +Inf 4, and 4 is also the _count value.
void HistogramVec::Write(std::string& out) const {
    std::shared_lock lock(mu_);
    if (series_.empty()) return;
    appendHeader(out, name_, opts_.Help, "histogram");
    const std::string bucket = name_ + "_bucket";
    for (const auto& [labels, s] : series_) {
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < bounds_.size(); i++) {
            cumulative += s->Buckets[i].load(std::memory_order_relaxed);
            out += bucket;
            appendLabels(out, opts_.Labels, labels, "le", FormatValue(bounds_[i]));
            out.append(" ").append(std::to_string(cumulative)).append("\n");
        }
        const std::uint64_t count = s->Count.load(std::memory_order_relaxed);
        out += bucket;
        appendLabels(out, opts_.Labels, labels, "le", "+Inf");
        out.append(" ").append(std::to_string(count)).append("\n");
        out += name_ + "_sum";
        appendLabels(out, opts_.Labels, labels);
        out.append(" ").append(FormatValue(s->Sum.load(std::memory_order_relaxed))).append("\n");
        out += name_ + "_count";
        appendLabels(out, opts_.Labels, labels);
        out.append(" ").append(std::to_string(count)).append("\n");
    }
}

// The first name also sets this collector's place in the sorted exposition.
std::vector<std::string> ProcessCollector::Names() const {
    return {"process_cpu_seconds_total",  "process_max_fds",
            "process_open_fds",           "process_resident_memory_bytes",
            "process_start_time_seconds", "process_virtual_memory_bytes"};
}

void ProcessCollector::Write(std::string& out) const {
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
    // /proc/self/stat: the command name may hold blanks, so fields are counted after ")".
    std::ifstream statFile("/proc/self/stat");
    // The whole line is read; fields are numbered as in proc(5).
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    // The last ')' is searched for because the command name itself may contain ')' or blanks.
    if (auto close = stat.rfind(')'); close != std::string::npos) {
        std::istringstream in(stat.substr(close + 1));
        for (std::string f; in >> f;) fields.push_back(f);
    }
    // Fields after ")" start at the state (field 3 of the full line).
    auto field = [&](std::size_t n) -> double {
        std::size_t i = n - 3;
        return i < fields.size() ? std::strtod(fields[i].c_str(), nullptr) : 0;
    };
    double bootTime = 0;
    std::ifstream procStat("/proc/stat");
    for (std::string line; std::getline(procStat, line);) {
        // btime is the boot time in seconds since the epoch; the start time adds field 22, the
        // start in clock ticks after boot.
        if (line.rfind("btime ", 0) == 0) bootTime = std::strtod(line.c_str() + 6, nullptr);
    }
    std::size_t openFds = 0;
    std::error_code ec;
    // The error_code form stops the count at 0 instead of throwing when the folder cannot be read.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        openFds++;
    }
    rlimit lim{};
    // The soft limit is reported; a failed getrlimit gives 0.
    double maxFds = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? static_cast<double>(lim.rlim_cur) : 0;

    appendHeader(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                 "counter");
    // Fields 14 and 15 are user and system time in clock ticks, and field 24 is the resident size
    // in pages. Field 23 is already in bytes, so it needs no scaling.
    appendSample(out, "process_cpu_seconds_total", (field(14) + field(15)) / ticks);
    appendHeader(out, "process_max_fds", "Maximum number of open file descriptors.", "gauge");
    appendSample(out, "process_max_fds", maxFds);
    appendHeader(out, "process_open_fds", "Number of open file descriptors.", "gauge");
    appendSample(out, "process_open_fds", static_cast<double>(openFds));
    appendHeader(out, "process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
    appendSample(out, "process_resident_memory_bytes", field(24) * pageSize);
    appendHeader(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                 "gauge");
    appendSample(out, "process_start_time_seconds", bootTime + field(22) / ticks);
    appendHeader(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge");
    appendSample(out, "process_virtual_memory_bytes", field(23));
}

// Every name of the new collector is compared with every registered name. On a clash, nothing is
// added and the error names the first clash found.
Result<void> Registry::Register(std::shared_ptr<Collector> c) {
    std::lock_guard lock(mu_);
    for (const auto& have : collectors_) {
        for (const auto& a : have->Names())
            for (const auto& b : c->Names())
                if (a == b) return MakeError("duplicate metrics collector registration attempted: " + a);
    }
    collectors_.push_back(std::move(c));
    return Ok();
}

// The match is by pointer identity, so only the registered object itself can be removed.
bool Registry::Unregister(const Collector* c) {
    std::lock_guard lock(mu_);
    auto it =
        std::find_if(collectors_.begin(), collectors_.end(), [&](const auto& p) { return p.get() == c; });
    if (it == collectors_.end()) return false;
    collectors_.erase(it);
    return true;
}

// The list is copied under the lock so that Write runs without holding it. The shared_ptr copies
// keep each collector alive even if it is unregistered meanwhile.
std::string Registry::Exposition() const {
    std::vector<std::shared_ptr<Collector>> collectors;
    {
        std::lock_guard lock(mu_);
        collectors = collectors_;
    }
    std::sort(collectors.begin(), collectors.end(),
              [](const auto& a, const auto& b) { return a->Names().front() < b->Names().front(); });
    std::string out;
    for (const auto& c : collectors) c->Write(out);
    return out;
}

Registry& DefaultRegistry() {
    // The static is built once, on first use, with thread-safe initialization. The Register result
    // is ignored because the registry is still empty and cannot clash.
    static Registry* registry = [] {
        auto* r = new Registry();  // never destroyed: collectors may be used during exit
        (void)r->Register(std::make_shared<ProcessCollector>());
        return r;
    }();
    return *registry;
}

std::string Exposition() { return DefaultRegistry().Exposition(); }

// Relaxed order is enough for a lone flag that guards nothing else; once stored true, no code here
// sets it back.
bool MetricsEnabled() noexcept { return gMetricsEnabled.load(std::memory_order_relaxed); }
void EnableMetrics() noexcept { gMetricsEnabled.store(true, std::memory_order_relaxed); }

}  // namespace ardvel::ops
