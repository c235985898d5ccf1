// Result<T>: the value of an operation or the CoreError that stopped it.
// Errors are values in the core; nothing throws across a module boundary.
// KESRA_CHECK: an invariant checked in every build (assert is compiled out in all of ours).
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "kesra/error.hpp"

namespace kesra {

namespace invariant {
// Writes "invariant broken at FILE:LINE: CONDITION (WHY)" to stderr and aborts.
[[noreturn]] void broken(const char* condition, const char* file, int line, std::string_view why) noexcept;
// value() of a Result that holds an error: aborts with the error's diagnostic text.
[[noreturn]] void value_of_error(const CoreError& e) noexcept;
} // namespace invariant

} // namespace kesra

// Stops the process when `cond` is false: for what no input can make false, only a bug. `why`
// (text) is evaluated only then.
#define KESRA_CHECK(cond, why) ((cond) ? void(0) : ::kesra::invariant::broken(#cond, __FILE__, __LINE__, (why)))

namespace kesra {

template <class T> class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, CoreError> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    Result(CoreError e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // The value; a Result holding an error stops the process with that error's diagnostic text.
    T& value() & { return *checked_value(); }
    const T& value() const& { return *checked_value(); }
    T&& value() && { return std::move(*checked_value()); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const CoreError& error() const& {
        KESRA_CHECK(!ok(), "error() of a Result that holds a value");
        return *std::get_if<1>(&v_);
    }
    CoreError&& error() && {
        KESRA_CHECK(!ok(), "error() of a Result that holds a value");
        return std::move(*std::get_if<1>(&v_));
    }

    template <class U> T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    T* checked_value() {
        if (!ok())
            invariant::value_of_error(*std::get_if<1>(&v_));
        return std::get_if<0>(&v_);
    }
    const T* checked_value() const { return const_cast<Result*>(this)->checked_value(); }

    std::variant<T, CoreError> v_;
};

// Success without a value, or a CoreError.
template <> class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(CoreError e) : err_(std::move(e)) {}

    bool ok() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    const CoreError& error() const& {
        KESRA_CHECK(err_, "error() of a Status that holds none");
        return *err_;
    }
    CoreError&& error() && {
        KESRA_CHECK(err_, "error() of a Status that holds none");
        return std::move(*err_);
    }

private:
    std::optional<CoreError> err_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

} // namespace kesra

// Returns the error of a failed Result from the enclosing function.
#define KESRA_TRY(expr)                                                                                       \
    do {                                                                                                     \
        auto&& kesra_try_result_ = (expr);                                                                   \
        if (!kesra_try_result_.ok())                                                                         \
            return std::move(kesra_try_result_).error();                                                     \
    } while (0)

// Declares `var` from the value of a Result, or returns its error.
#define KESRA_TRY_ASSIGN(var, expr)                                                                           \
    auto var##_result_ = (expr);                                                                             \
    if (!var##_result_.ok())                                                                                 \
        return std::move(var##_result_).error();                                                             \
    auto var = std::move(var##_result_).value()
