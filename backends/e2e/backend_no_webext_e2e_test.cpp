// A browser without its web extension (a broken installation): pages load,
// and every script is answered at once with the reason instead of failing
// after the timeout with none. In process, so that the engine of this test
// alone looks for the extension in an empty folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "include/cef_engine_layer.h"
#include "qxtest/e2e_support.h"
#include "qxtest/window_manager_environment.h"
#include "webwindow_inprocess.h"

namespace {

using qxe2e::RecordingHandler;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

TEST(NoWebExtension, ScriptsAreAnsweredAtOnceWithTheReason)
{
    qxtest::TempDir dir;
    const std::string empty = dir / "no-extension";
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
    CefEngineSetWebExtensionDirectory(empty);
    ASSERT_FALSE(CefEngineWebExtensionFound());

    const std::string url = dir.page("page.html", qxe2e::plainPage("page"));
    RecordingHandler handler;
    std::unique_ptr<webwindow_inprocess> window(new webwindow_inprocess(
        handler, url, "", 0, {40, 50, 400, 300}, "Standard", {}, false, webwindow_defs::TopLeft, "", "", "", false));
    ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
    const std::size_t mark = handler.size();
    window->executeJS("1+1");
    window->executeJS("2+2");
    const std::string answer =
        "onJavaScriptReturn(1,No script can run: the browser's web extension is missing from " + empty + ")";
    // Well inside the 30 s after which an unanswered script fails.
    const long first = handler.waitFor(answer, mark, std::chrono::milliseconds(10000));
    ASSERT_GE(first, 0) << handler.dump();
    EXPECT_GE(handler.waitFor(answer, static_cast<std::size_t>(first) + 1, std::chrono::milliseconds(10000)), 0)
        << handler.dump();
    window->close();
}

}  // namespace
