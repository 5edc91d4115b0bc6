// The process-wide logger: service-wide records, request loggers bound to a request context,
// and the set-up and close of the output in force.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/result.h"
#include "logging/logconf.h"

namespace ardvel::logging {

// SourceLocation is the place of a call, captured by default arguments at the call site.
// It stands in for SourceLocation, which clang 14 cannot build with this standard
// library (the fuzz targets are built with clang).
struct SourceLocation {
    const char* File = "";
    unsigned Line = 0;

    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) noexcept {
        return SourceLocation{file, line};
    }
    constexpr const char* file_name() const noexcept { return File; }
    constexpr unsigned line() const noexcept { return Line; }
};

// Levels are ordered; the threshold lets through its own level and above.
enum class Level : int { Debug = 0, Info = 1, Error = 2, Severe = 3 };

// Kind is the record kind: it decides the level word, the stream or file and the threshold.
enum class Kind { Debug, Info, Error, Stack, Slow, Stat, Severe };

using FieldValue =
    std::variant<std::string, std::int64_t, double, bool, std::chrono::nanoseconds, std::vector<std::string>>;

struct Field {
    std::string Key;
    FieldValue Value;
};

// Msg is a message or format text together with the place of the call that wrote it;
// the place becomes the "caller" field. Pass a literal or a text: Infof("x %d", n).
struct Msg {
    std::string_view Text;
    SourceLocation Where;

    template <class S>
    requires std::is_convertible_v<const S&, std::string_view> Msg(
        const S& s, SourceLocation where = SourceLocation::current())  // NOLINT
        : Text(s), Where(where) {}
};

// Enabled tells whether a record of this kind would be written now; every writing call
// tests it first, so a record that is not let through costs no formatting.
bool Enabled(Kind kind) noexcept;

namespace detail {
struct RequestState;
// Write encodes and writes one record. request may be null (service-wide records).
void Write(Kind kind, std::string content, const SourceLocation* where, const RequestState* request,
           const std::vector<Field>* extra);
// WriteText and Writef do the same without a text of their own: the content is borrowed, or
// formatted into a buffer of the calling thread, so a record costs no allocation.
void WriteText(Kind kind, std::string_view content, const SourceLocation* where,
               const RequestState* request, const std::vector<Field>* extra);
void Writef(Kind kind, std::string_view format, std::initializer_list<FormatArg> args,
            const SourceLocation* where, const RequestState* request, const std::vector<Field>* extra);
}  // namespace detail

// Service-wide records: those that belong to no request.
inline void Debug(Msg m) {
    if (Enabled(Kind::Debug)) detail::WriteText(Kind::Debug, m.Text, &m.Where, nullptr, nullptr);
}
inline void Info(Msg m) {
    if (Enabled(Kind::Info)) detail::WriteText(Kind::Info, m.Text, &m.Where, nullptr, nullptr);
}
inline void Error(Msg m) {
    if (Enabled(Kind::Error)) detail::WriteText(Kind::Error, m.Text, &m.Where, nullptr, nullptr);
}
inline void Slow(Msg m) {
    if (Enabled(Kind::Slow)) detail::WriteText(Kind::Slow, m.Text, &m.Where, nullptr, nullptr);
}
inline void Stat(Msg m) {
    if (Enabled(Kind::Stat)) detail::WriteText(Kind::Stat, m.Text, &m.Where, nullptr, nullptr);
}
// Stack writes an error-level record whose content is the message, a line feed and the
// stack trace of the calling thread; in the file modes it is rate-limited.
void Stack(Msg m);
// Severe writes a "fatal" record; it is never filtered.
void Severe(std::string_view text);

template <class... A>
void Debugf(Msg f, const A&... a) {
    if (Enabled(Kind::Debug))
        detail::Writef(Kind::Debug, f.Text, {FormatArg(a)...}, &f.Where, nullptr, nullptr);
}
template <class... A>
void Infof(Msg f, const A&... a) {
    if (Enabled(Kind::Info))
        detail::Writef(Kind::Info, f.Text, {FormatArg(a)...}, &f.Where, nullptr, nullptr);
}
template <class... A>
void Errorf(Msg f, const A&... a) {
    if (Enabled(Kind::Error))
        detail::Writef(Kind::Error, f.Text, {FormatArg(a)...}, &f.Where, nullptr, nullptr);
}
template <class... A>
void Slowf(Msg f, const A&... a) {
    if (Enabled(Kind::Slow))
        detail::Writef(Kind::Slow, f.Text, {FormatArg(a)...}, &f.Where, nullptr, nullptr);
}
template <class... A>
void Statf(Msg f, const A&... a) {
    if (Enabled(Kind::Stat))
        detail::Writef(Kind::Stat, f.Text, {FormatArg(a)...}, &f.Where, nullptr, nullptr);
}
inline void Infow(Msg m, const std::vector<Field>& fields) {
    if (Enabled(Kind::Info)) detail::WriteText(Kind::Info, m.Text, &m.Where, nullptr, &fields);
}
inline void Errorw(Msg m, const std::vector<Field>& fields) {
    if (Enabled(Kind::Error)) detail::WriteText(Kind::Error, m.Text, &m.Where, nullptr, &fields);
}

// RequestLogger writes records for one request: they carry its trace and span ids, its own
// fields and, when derived WithDuration, the "duration" field. Cheap to copy.
class RequestLogger {
public:
    explicit RequestLogger(const Context& ctx);

    RequestLogger WithFields(std::vector<Field> fields) const;  // parent unchanged
    RequestLogger WithDuration(std::chrono::nanoseconds d) const;

    void Debug(Msg m) const { write(Kind::Debug, m); }
    void Info(Msg m) const { write(Kind::Info, m); }
    void Error(Msg m) const { write(Kind::Error, m); }
    void Slow(Msg m) const { write(Kind::Slow, m); }
    template <class... A>
    void Debugf(Msg f, const A&... a) const {
        if (Enabled(Kind::Debug))
            detail::Writef(Kind::Debug, f.Text, {FormatArg(a)...}, &f.Where, state_.get(), nullptr);
    }
    template <class... A>
    void Infof(Msg f, const A&... a) const {
        if (Enabled(Kind::Info))
            detail::Writef(Kind::Info, f.Text, {FormatArg(a)...}, &f.Where, state_.get(), nullptr);
    }
    template <class... A>
    void Errorf(Msg f, const A&... a) const {
        if (Enabled(Kind::Error))
            detail::Writef(Kind::Error, f.Text, {FormatArg(a)...}, &f.Where, state_.get(), nullptr);
    }
    template <class... A>
    void Slowf(Msg f, const A&... a) const {
        if (Enabled(Kind::Slow))
            detail::Writef(Kind::Slow, f.Text, {FormatArg(a)...}, &f.Where, state_.get(), nullptr);
    }
    void Infow(Msg m, const std::vector<Field>& fields) const {
        if (Enabled(Kind::Info)) detail::WriteText(Kind::Info, m.Text, &m.Where, state_.get(), &fields);
    }
    void Errorw(Msg m, const std::vector<Field>& fields) const {
        if (Enabled(Kind::Error)) detail::WriteText(Kind::Error, m.Text, &m.Where, state_.get(), &fields);
    }

private:
    void write(Kind k, const Msg& m) const {
        if (Enabled(k)) detail::WriteText(k, m.Text, &m.Where, state_.get(), nullptr);
    }
    std::shared_ptr<const detail::RequestState> state_;
};

// SetUp applies the Log settings and opens the output; only the first call in a process
// does anything. It fails when the file output cannot be opened.
Result<void> SetUp(const LogConf& conf);

// Close detaches the output in force and closes it; later records go to a new console output.
void Close();

// FailSetUp ends a start-up whose SetUp failed: it writes to standard error the local date and
// time, a blank, the error, an empty line and the stack trace of the caller, writes the same
// text as a severe record, and ends the process with exit status 1.
[[noreturn]] void FailSetUp(const std::string& error);

// ColorsInForce tells whether plain records are coloured: the plain encoding is in force,
// standard output is a terminal, NO_COLOR is empty or unset and TERM is not "dumb".
bool ColorsInForce() noexcept;

}  // namespace ardvel::logging
