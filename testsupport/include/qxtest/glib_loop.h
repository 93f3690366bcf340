#pragma once

// Bounded waiting on the thread that runs the default GLib main context, for
// tests of code that does its work from that loop. Callers link GLib.

#include <glib.h>

#include <chrono>
#include <functional>

namespace qxtest {

// Iterates the default main context until `condition` holds (true) or
// `limit` has passed (false). Sleeps in the loop between events, woken at
// least every 10 ms to look at the time.
inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        GSource* wake = g_timeout_source_new(10);
        g_source_set_callback(
            wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake, g_main_context_default());
        g_main_context_iteration(g_main_context_default(), TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    return true;
}

// Runs every source of the default main context that is ready now.
inline void pumpPending()
{
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

}  // namespace qxtest
