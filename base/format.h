// Sprintf: printf-style formatting with the verbs the service's messages use:
// %s %v %d %q %x %f (%.1f), widths and zero padding (%06d), and %%.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ardvel {

// FormatArg is one argument of Sprintf. It borrows texts: keep arguments alive for the call.
class FormatArg {
public:
    enum class Kind { Text, Int, Uint, Float, Bool, Duration, TextList };

    FormatArg(std::string_view s) : kind_(Kind::Text), text_(s) {}  // NOLINT(implicit)
    FormatArg(const std::string& s) : kind_(Kind::Text), text_(s) {}  // NOLINT(implicit)
    FormatArg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}  // NOLINT(implicit)
    FormatArg(bool b) : kind_(Kind::Bool), int_(b ? 1 : 0) {}  // NOLINT(implicit)
    FormatArg(double f) : kind_(Kind::Float), float_(f) {}  // NOLINT(implicit)
    FormatArg(float f) : kind_(Kind::Float), float_(f) {}  // NOLINT(implicit)
    FormatArg(std::chrono::nanoseconds d) : kind_(Kind::Duration), int_(d.count()) {}  // NOLINT
    template <class Rep, class Period>
    FormatArg(std::chrono::duration<Rep, Period> d)  // NOLINT(implicit)
        : kind_(Kind::Duration),
          int_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
    FormatArg(const std::vector<std::string>& l) : kind_(Kind::TextList), list_(&l) {}  // NOLINT
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
    FormatArg(I i) : kind_(Kind::Int), int_(i) {}  // NOLINT(implicit)
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
    FormatArg(I i) : kind_(Kind::Uint), uint_(i) {}  // NOLINT(implicit)

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    std::int64_t integer() const { return int_; }
    std::uint64_t unsignedInteger() const { return uint_; }
    double floating() const { return float_; }
    const std::vector<std::string>& list() const { return *list_; }

private:
    Kind kind_;
    std::string_view text_;
    std::int64_t int_ = 0;
    std::uint64_t uint_ = 0;
    double float_ = 0;
    const std::vector<std::string>* list_ = nullptr;
};

// Sprintf formats like the service's message texts expect. %v prints a value's default
// text form (durations as "5.5s"), %q a double-quoted text with backslash escapes. A verb
// without an argument prints "%!v(MISSING)"; extra arguments are appended as "%!(EXTRA ...)".
std::string Sprintf(std::string_view format, std::initializer_list<FormatArg> args);

// Quote returns the text in double quotes with backslash escapes (the %q form).
std::string Quote(std::string_view text);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
    return Sprintf(format, {FormatArg(args)...});
}

}  // namespace ardvel
