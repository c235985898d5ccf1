// A move-only callable that runs at most once: the start of a job and the body it runs, which hold
// what only one owner may hold (a typed password, the walked inputs).
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace kesra::app {

template <class Signature> class OnceFunction;

template <class R, class... Args> class OnceFunction<R(Args...)> {
public:
    OnceFunction() = default;
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, OnceFunction> && std::invocable<F&&, Args...>) OnceFunction(F&& f)
        : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

    explicit operator bool() const { return impl_ != nullptr; }

    // Runs the callable and releases it; calling an empty one is a bug.
    R operator()(Args... args) && {
        auto impl = std::move(impl_);
        return impl->call(std::forward<Args>(args)...);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual R call(Args... args) = 0;
    };
    template <class F> struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        R call(Args... args) override { return std::move(fn)(std::forward<Args>(args)...); }
        F fn;
    };

    std::unique_ptr<Base> impl_;
};

} // namespace kesra::app
