#pragma once

// A call that must return by itself before a bound: it runs on a thread of its
// own while the test waits for its return on a latch.

#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "qxtest/latch.h"

namespace qxtest {

// The call's result when it returned within `limit`; nothing otherwise. A call
// still running then is waited for whole (it must end by its own timeout), so
// that nothing it uses goes away under it.
template <class Call, std::enable_if_t<!std::is_void_v<std::invoke_result_t<Call>>, int> = 0>
std::optional<std::invoke_result_t<Call>> returnsWithin(std::chrono::milliseconds limit, Call call)
{
    std::optional<std::invoke_result_t<Call>> result;
    Latch returned;
    std::thread caller([&] {
        auto value = call();
        result.emplace(std::move(value));
        returned.open();
    });
    const bool inTime = returned.wait(limit);
    caller.join();
    if (!inTime)
        result.reset();
    return result;
}

// The same for a call without a result: whether it returned within `limit`.
template <class Call, std::enable_if_t<std::is_void_v<std::invoke_result_t<Call>>, int> = 0>
bool returnsWithin(std::chrono::milliseconds limit, Call call)
{
    return returnsWithin(limit,
                         [&call] {
                             call();
                             return true;
                         })
        .has_value();
}

}  // namespace qxtest
