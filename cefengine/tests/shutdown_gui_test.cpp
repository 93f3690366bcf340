// The engine's stop lets go of the processes it started, also those of
// request contexts the application still holds. A program of its own: it
// starts and stops the engine itself, and counts its own child processes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_engine_layer.h"
#include "include/cef_request_context.h"
#include "qxtest/glib_loop.h"
#include "qxtest/process_tree.h"
#include "qxtest/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The engine's processes among this program's children, by name.
std::vector<std::string> engineProcesses()
{
    std::vector<std::string> names;
    for (int pid : qxtest::descendantsOf(static_cast<int>(::getpid()))) {
        const std::string name = qxtest::processName(pid);
        if (name.rfind("WebKit", 0) == 0)
            names.push_back(name);
    }
    return names;
}

bool networkProcessRuns()
{
    for (const std::string& name : engineProcesses())
        if (name.rfind("WebKitNetwork", 0) == 0)
            return true;
    return false;
}

std::string listed(const std::vector<std::string>& names)
{
    std::ostringstream out;
    for (const std::string& name : names)
        out << " " << name;
    return out.str();
}

void startEngine(const std::string& cacheDir)
{
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.log_severity = LOGSEVERITY_WARNING;
    CefString(&settings.cache_path) = cacheDir;
    static char arg0[] = "cefengine-shutdown-test";
    static char* argv[] = {arg0, nullptr};
    CefMainArgs args(1, argv);
    ASSERT_TRUE(CefInitialize(args, settings, nullptr, nullptr));
}

// Stops the engine; its processes end in the UI loop's own time.
bool stopEngineAndWaitForItsProcesses()
{
    CefShutdown();
    return qxtest::pumpUntil([] { return engineProcesses().empty(); }, 60s);
}

TEST(Shutdown, ContextsTheApplicationStillHoldsLetTheirProcessesGo)
{
    qxtest::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(startEngine(dir.path() + "/global"));
    ASSERT_TRUE(engineProcesses().empty()) << listed(engineProcesses());
    CefRequestContextSettings s;
    CefString(&s.cache_path) = dir.path() + "/own";
    CefRefPtr<CefRequestContext> held = CefRequestContext::CreateContext(s, nullptr);
    ASSERT_TRUE(held);
    // A view prepared in the context starts its web and network processes.
    ASSERT_TRUE(CefEnginePrepareBrowser(held));
    ASSERT_TRUE(qxtest::pumpUntil(networkProcessRuns, 60s)) << listed(engineProcesses());

    // Still held across the stop: its processes end with the engine.
    EXPECT_TRUE(stopEngineAndWaitForItsProcesses()) << "left:" << listed(engineProcesses());

    // The next run of the engine serves the context again.
    ASSERT_NO_FATAL_FAILURE(startEngine(dir.path() + "/global"));
    ASSERT_TRUE(CefEnginePrepareBrowser(held));
    EXPECT_TRUE(qxtest::pumpUntil(networkProcessRuns, 60s)) << listed(engineProcesses());
    held = nullptr;
    EXPECT_TRUE(stopEngineAndWaitForItsProcesses()) << "left:" << listed(engineProcesses());
}

}  // namespace
