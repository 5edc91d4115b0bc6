// Result<T>: a value or an error text. Members mirror std::expected so that a later switch
// to the standard type is an alias.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ardvel {

// Unexpected carries the error text of a failed operation.
struct Unexpected {
    std::string Message;
};

// MakeError builds the error side of a Result: `return MakeError("log path must be set");`.
inline Unexpected MakeError(std::string message) { return Unexpected{std::move(message)}; }

// Wrap prefixes a cause with a short lower-case context: Wrap("failed to read auth file", e)
// gives "failed to read auth file: <e>".
inline Unexpected Wrap(std::string_view prefix, std::string_view cause) {
    std::string s;
    s.reserve(prefix.size() + 2 + cause.size());
    s.append(prefix).append(": ").append(cause);
    return Unexpected{std::move(s)};
}

template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(const T& v) : state_(std::in_place_index<0>, v) {}           // NOLINT(implicit)
    Result(T&& v) : state_(std::in_place_index<0>, std::move(v)) {}     // NOLINT(implicit)
    Result(Unexpected e) : state_(std::in_place_index<1>, std::move(e.Message)) {}  // NOLINT
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Unexpected> &&
                 !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& v) : state_(std::in_place_index<0>, T(std::forward<U>(v))) {}  // NOLINT

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // value() and error() are checked: calling the wrong one is a programming error that
    // std::get reports by throwing std::bad_variant_access.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const std::string& error() const { return std::get<1>(state_); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Unexpected e) : ok_(false), error_(std::move(e.Message)) {}  // NOLINT(implicit)

    bool has_value() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = true;
    std::string error_;
};

// Ok is the success value of Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace ardvel
