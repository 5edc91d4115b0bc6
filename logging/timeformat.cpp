/*
 * TimeFormat splits its pattern once into strftime chunks and two extra piece kinds, milliseconds
 * and zone. Append renders one whole second through localtime_r and strftime into a per-thread
 * cache keyed by the format's id and the second. It then copies that text and writes the
 * milliseconds over the recorded "000" places, so a new render is needed only when the second or
 * the format changes. LocalDate and LocalStamp use plain strftime without the cache.
 */
#include "logging/timeformat.h"

#include <atomic>
#include <ctime>

namespace ardvel::logging {
namespace {

// Each TimeFormat takes the next id, so two formats with the same pattern still never share a
// cache entry.
std::atomic<std::uint64_t> gNextId{1};

// Floors to whole seconds even before the epoch, and millis always ends in 0..999. For example, ms
// = -1 gives sec = -((1+999)/1000) = -1 and millis = -1 + 1000 = 999.
std::int64_t floorSeconds(TimePoint t, int* millis) {
    auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    *millis = static_cast<int>(ms - sec * 1000);
    return sec;
}

std::tm localParts(std::int64_t sec) {
    std::time_t tt = static_cast<std::time_t>(sec);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

void appendStrftime(std::string& out, const std::string& pattern, const std::tm& tm) {
    if (pattern.empty()) return;
    char buf[512];
    std::size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &tm);
    out.append(buf, n);
}

// tm_gmtoff is in seconds east of UTC: 3600 writes "+01:00", -12600 writes "-03:30", and 0 writes
// "Z".
void appendZone(std::string& out, const std::tm& tm) {
    long off = tm.tm_gmtoff;
    if (off == 0) {
        out += 'Z';
        return;
    }
    out += off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    long h = off / 3600, m = (off % 3600) / 60;
    char buf[8] = {static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10), ':',
                   static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10)};
    out.append(buf, 5);
}

// The per-thread cache of the text of the last second written.
struct SecondCache {
    std::uint64_t FormatId = 0;
    std::int64_t Second = 0;
    std::string Text;
    std::vector<std::size_t> MillisAt;
};
thread_local SecondCache tCache;

}  // namespace

TimeFormat::TimeFormat(std::string_view pattern) : pattern_(pattern), id_(gNextId.fetch_add(1)) {
    std::string chunk;
    auto flush = [&] {
        if (!chunk.empty()) pieces_.push_back({Piece::Strftime, std::move(chunk)});
        chunk.clear();
    };
    for (std::size_t i = 0; i < pattern.size(); i++) {
        char c = pattern[i];
        // A '%' as the last character has no conversion after it and falls through as plain text.
        if (c == '%' && i + 1 < pattern.size()) {
            char v = pattern[i + 1];
            if (v == 'L' || v == 'K') {
                flush();
                pieces_.push_back({v == 'L' ? Piece::Millis : Piece::Zone, {}});
                i++;
                continue;
            }
            chunk += c;
            chunk += v;  // keeps "%%" and every strftime conversion whole
            i++;
            continue;
        }
        chunk += c;
    }
    flush();
}

void TimeFormat::formatSecond(std::int64_t sec, std::string& out, std::vector<std::size_t>& millisAt) const {
    std::tm tm = localParts(sec);
    out.clear();
    millisAt.clear();
    for (const auto& p : pieces_) {
        switch (p.What) {
            case Piece::Strftime:
                appendStrftime(out, p.Text, tm);
                break;
            case Piece::Millis:
                millisAt.push_back(out.size());
                out += "000";
                break;
            case Piece::Zone:
                appendZone(out, tm);
                break;
        }
    }
}

void TimeFormat::Append(std::string& out, TimePoint t) const {
    int millis = 0;
    std::int64_t sec = floorSeconds(t, &millis);
    SecondCache& c = tCache;
    // A thread that alternates between two formats, or moves to a new second, renders again;
    // otherwise only the copy and the three digits below are paid.
    if (c.FormatId != id_ || c.Second != sec) {
        formatSecond(sec, c.Text, c.MillisAt);
        c.FormatId = id_;
        c.Second = sec;
    }
    std::size_t base = out.size();
    out += c.Text;
    // Example: millis 7 writes "007" over each placeholder, and every %L in the pattern gets the
    // same digits.
    for (std::size_t at : c.MillisAt) {
        out[base + at] = static_cast<char>('0' + millis / 100);
        out[base + at + 1] = static_cast<char>('0' + millis / 10 % 10);
        out[base + at + 2] = static_cast<char>('0' + millis % 10);
    }
}

// Milliseconds are dropped, so any instant within the local day gives the same date.
std::string LocalDate(TimePoint t) {
    int millis;
    std::tm tm = localParts(floorSeconds(t, &millis));
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf, n);
}

std::string LocalStamp(TimePoint t) {
    int millis;
    std::tm tm = localParts(floorSeconds(t, &millis));
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

}  // namespace ardvel::logging
