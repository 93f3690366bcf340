#pragma once

// Helpers for tests of the engine layer: running the UI loop until something
// happens (with a timeout that fails the test), a watch on GLib signals and a
// test environment that initialises the engine once per test program. The
// loopback HTTP servers are the shared ones of qxtest/scripted_server.h.

#include <arpa/inet.h>
#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "qxtest/glib_loop.h"
#include "qxtest/process_tree.h"
#include "qxtest/scripted_server.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"

namespace cefengine_test {

// Iterates the default GLib context until |pred| holds or |timeout_ms|
// passes. Returns whether |pred| held.
inline bool RunUntil(const std::function<bool()>& pred, int timeout_ms = 15000)
{
    return qxtest::pumpUntil(pred, std::chrono::milliseconds(timeout_ms));
}

// Fails the current test when |pred| does not hold within |timeout_ms|.
#define QX_WAIT_FOR(pred, timeout_ms)                                                       \
    ASSERT_TRUE(::cefengine_test::RunUntil([&]() -> bool { return (pred); }, (timeout_ms))) \
        << "timed out waiting for: " #pred

// Calls |fn| with the parameters of every emission of |signal| on any object
// of |type| while it lives (a GLib emission hook): for what a test cannot
// reach, such as the engine's own menus or views.
class EmissionWatch {
public:
    using Fn = std::function<void(guint n_params, const GValue* params)>;
    EmissionWatch(GType type, const char* signal, Fn fn) : klass_(g_type_class_ref(type)), fn_(std::move(fn))
    {
        signal_ = g_signal_lookup(signal, type);
        hook_ = g_signal_add_emission_hook(
            signal_, 0,
            [](GSignalInvocationHint*, guint n, const GValue* params, gpointer self) -> gboolean {
                static_cast<EmissionWatch*>(self)->fn_(n, params);
                return TRUE;
            },
            this, nullptr);
    }
    ~EmissionWatch()
    {
        g_signal_remove_emission_hook(signal_, hook_);
        g_type_class_unref(klass_);
    }
    EmissionWatch(const EmissionWatch&) = delete;
    EmissionWatch& operator=(const EmissionWatch&) = delete;

private:
    gpointer klass_;
    Fn fn_;
    guint signal_ = 0;
    gulong hook_ = 0;
};

// Folders that a request context of the engine wrote into. The engine's
// network process may still write there after the context was let go, so
// they are removed only once the engine has shut down.
inline std::vector<std::string>& FoldersToRemoveAtShutdown()
{
    static std::vector<std::string> folders;
    return folders;
}

inline void RemoveAtShutdown(const std::string& folder)
{
    FoldersToRemoveAtShutdown().push_back(folder);
}

// Initialises the engine once for the whole test program and shuts it down
// at the end. Register with ::testing::AddGlobalTestEnvironment.
class EngineEnvironment : public ::testing::Environment {
public:
    explicit EngineEnvironment(CefRefPtr<CefApp> app = nullptr) : app_(app) {}

    void SetUp() override
    {
        cache_dir_ = qxtest::makeTempDir("cefengine-test-", g_get_tmp_dir());
        CefSettings settings;
        settings.no_sandbox = 1;
        settings.log_severity = LOGSEVERITY_WARNING;
        CefString(&settings.cache_path) = cache_dir_ + "/cache";
        static char arg0[] = "cefengine-test";
        static char* argv[] = {arg0, nullptr};
        CefMainArgs args(1, argv);
        ASSERT_EQ(-1, CefExecuteProcess(args, app_, nullptr));
        ASSERT_TRUE(CefInitialize(args, settings, app_, nullptr));
    }
    void TearDown() override
    {
        CefShutdown();
        // The engine's web and network processes end after it and may write
        // into the folders until they have.
        qxtest::waitUntil([] { return !AnyChildRuns(); }, std::chrono::seconds(20));
        if (!cache_dir_.empty())
            qxtest::removeTree(cache_dir_);
        for (const auto& folder : FoldersToRemoveAtShutdown())
            qxtest::removeTree(folder);
        FoldersToRemoveAtShutdown().clear();
    }
    const std::string& cache_dir() const { return cache_dir_; }

private:
    static bool AnyChildRuns()
    {
        for (int child : qxtest::childrenOf(::getpid()))
            if (qxtest::processAlive(child))
                return true;
        return false;
    }

    CefRefPtr<CefApp> app_;
    std::string cache_dir_;
};

}  // namespace cefengine_test
