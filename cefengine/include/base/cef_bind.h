#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/base/cef_ref_counted.h"

namespace base {

// Marks an object pointer that the callback must not keep alive.
template <typename T>
struct UnretainedWrapper {
    T* ptr;
};
template <typename T>
UnretainedWrapper<T> Unretained(T* o)
{
    return UnretainedWrapper<T>{o};
}

// Hands a bound value over by move when the callback runs.
template <typename T>
struct PassedWrapper {
    std::shared_ptr<T> value;
};
template <typename T>
PassedWrapper<T> Passed(T&& v)
{
    return PassedWrapper<T>{std::make_shared<T>(std::forward<T>(v))};
}
template <typename T>
PassedWrapper<T> Passed(T* v)
{
    return PassedWrapper<T>{std::make_shared<T>(std::move(*v))};
}

namespace cef_bind_internal {

// Bound values are stored by value; raw pointers to reference-counted
// objects are kept alive with a reference, as Chromium's Bind does for the
// receiver of a method.
template <typename T, typename = void>
struct IsRefCounted : std::false_type {};
template <typename T>
struct IsRefCounted<T, decltype(std::declval<T&>().AddRef(), std::declval<T&>().Release(), void())> : std::true_type {};

template <typename T, typename Enable = void>
struct Storage {
    typedef T type;
    static T&& Wrap(T&& v) { return std::move(v); }
    static const T& Wrap(const T& v) { return v; }
    static T& Get(T& v) { return v; }
};
template <typename T>
struct Storage<T*, typename std::enable_if<IsRefCounted<T>::value>::type> {
    typedef scoped_refptr<T> type;
    static type Wrap(T* v) { return type(v); }
    static T* Get(const type& v) { return v.get(); }
};
template <typename T>
struct Storage<UnretainedWrapper<T>> {
    typedef UnretainedWrapper<T> type;
    static type Wrap(const type& v) { return v; }
    static T* Get(const type& v) { return v.ptr; }
};
template <typename T>
struct Storage<PassedWrapper<T>> {
    typedef PassedWrapper<T> type;
    static type Wrap(const type& v) { return v; }
    static T Get(const type& v) { return std::move(*v.value); }
};

template <typename F, typename... Bound>
class BindState {
public:
    template <typename G, typename... A>
    explicit BindState(G&& g, A&&... a)
        : f_(std::forward<G>(g)), bound_(Storage<typename std::decay<A>::type>::Wrap(std::forward<A>(a))...)
    {}

    template <typename... Unbound>
    auto operator()(Unbound&&... u) const
        -> decltype(std::invoke(std::declval<const F&>(),
                                Storage<Bound>::Get(std::declval<typename Storage<Bound>::type&>())...,
                                std::forward<Unbound>(u)...))
    {
        return Call(std::index_sequence_for<Bound...>(), std::forward<Unbound>(u)...);
    }

private:
    template <size_t... I, typename... Unbound>
    auto Call(std::index_sequence<I...>, Unbound&&... u) const
        -> decltype(std::invoke(std::declval<const F&>(),
                                Storage<Bound>::Get(std::declval<typename Storage<Bound>::type&>())...,
                                std::forward<Unbound>(u)...))
    {
        return std::invoke(f_, Storage<Bound>::Get(std::get<I>(bound_))..., std::forward<Unbound>(u)...);
    }

    F f_;
    mutable std::tuple<typename Storage<Bound>::type...> bound_;
};

}  // namespace cef_bind_internal

// Binds leading arguments of a function, member function (object first) or
// functor; the result converts to any base::Callback whose arguments are the
// ones left unbound.
template <typename F, typename... Args>
cef_bind_internal::BindState<typename std::decay<F>::type, typename std::decay<Args>::type...> Bind(F&& f,
                                                                                                    Args&&... args)
{
    return cef_bind_internal::BindState<typename std::decay<F>::type, typename std::decay<Args>::type...>(
        std::forward<F>(f), std::forward<Args>(args)...);
}

template <typename F, typename... Args>
auto BindOnce(F&& f, Args&&... args) -> decltype(Bind(std::forward<F>(f), std::forward<Args>(args)...))
{
    return Bind(std::forward<F>(f), std::forward<Args>(args)...);
}
template <typename F, typename... Args>
auto BindRepeating(F&& f, Args&&... args) -> decltype(Bind(std::forward<F>(f), std::forward<Args>(args)...))
{
    return Bind(std::forward<F>(f), std::forward<Args>(args)...);
}

}  // namespace base
