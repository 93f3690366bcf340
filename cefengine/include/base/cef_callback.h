/*
 * Wraps any callable in a std::function behind a Chromium-style Callback<R(Args...)> interface,
 * and maps the Once and Repeating names and the closure typedefs onto that one type.
 */
#pragma once

#include <functional>
#include <utility>

namespace base {

template <typename Signature>
class Callback;

// A copyable callback; Run() invokes it. A default-constructed callback is
// null (is_null()).
template <typename R, typename... Args>
class Callback<R(Args...)> {
public:
    typedef R RunType(Args...);

    Callback() {}
    Callback(std::nullptr_t) {}
    // The enable_if keeps this template from catching a Callback argument, so copying a Callback
    // uses the copy constructor instead of nesting it inside a new std::function.
    template <typename F,
              typename = typename std::enable_if<!std::is_same<typename std::decay<F>::type, Callback>::value>::type>
    Callback(F&& f) : fn_(std::forward<F>(f))
    {}

    R Run(Args... args) const { return fn_(std::forward<Args>(args)...); }
    R operator()(Args... args) const { return fn_(std::forward<Args>(args)...); }
    bool is_null() const { return !fn_; }
    explicit operator bool() const { return static_cast<bool>(fn_); }
    void Reset() { fn_ = nullptr; }
    // Compares addresses only, so two copies of one callback are never Equals.
    bool Equals(const Callback& other) const { return this == &other; }

private:
    std::function<R(Args...)> fn_;
};

typedef Callback<void()> Closure;

template <typename Signature>
using OnceCallback = Callback<Signature>;
template <typename Signature>
using RepeatingCallback = Callback<Signature>;
typedef Callback<void()> OnceClosure;
typedef Callback<void()> RepeatingClosure;

inline void DoNothing() {}

}  // namespace base
