// The host's setURL through both back ends with the real browser on a real
// display: it leaves a loaded page as it is when given a URL the engine would
// not load (a script, an empty URL).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "both_backends.h"
#include "qxtest/e2e_support.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"
#include "qxtest/window_manager_environment.h"

namespace {

using qxe2e::Backend;
using qxe2e::kBackends;
using qxe2e::RecordingHandler;
using std::chrono::milliseconds;

qxtest::TempDir* g_logDir = nullptr;

// The browsers' warnings (both back ends) go to a file the tests read.
class Environment : public qxtest::WindowManagerEnvironment {
public:
    void SetUp() override
    {
        qxtest::WindowManagerEnvironment::SetUp();
        g_logDir = new qxtest::TempDir();
        ::setenv("QX_WEBWINDOW_LOG_LEVEL", "warning", 1);
        ::setenv("QX_WEBWINDOW_LOG_FILE", logFile().c_str(), 1);
    }
    void TearDown() override
    {
        qxtest::WindowManagerEnvironment::TearDown();
        delete g_logDir;
        g_logDir = nullptr;
    }
    static std::string logFile() { return g_logDir->path() + "/webwindow.log"; }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Lines of the browsers' log that hold `text`.
std::size_t logLinesWith(const std::string& text)
{
    std::ifstream in(Environment::logFile());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

class BackendSetUrl : public qxe2e::BothBackendsTest {};

// A URL the engine would not load, set on a loaded window, changes nothing:
// the page, and what was typed in it, stay; the next good URL loads as usual.
// The same URLs as start URLs end on the error page (BackendAnswers). Log
// lines tell the host why nothing happened.
TEST_F(BackendSetUrl, ALoadedWindowKeepsItsPageForAUrlTheEngineWouldNotLoad)
{
    const std::string page = dir_.page("form.html",
                                       "<!DOCTYPE html><html><head><title>form</title></head>"
                                       "<body><input id=\"field\"></body></html>");
    const std::string next = dir_.page("next.html", qxe2e::plainPage("next"));
    const std::string ignored[] = {
        "javascript:alert(1)",
        "",
        "JavaScript:document.body.innerHTML=''",
        "file://relative/x.html",
        "file:/" + dir_.path() + "/next.html",
    };
    const std::string readField = "document.getElementById('field').value";
    const std::string kIgnored = "ignores setURL";
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler handler;
        auto window = qxe2e::openWindow(backend, handler, page);
        ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
        const std::size_t loaded = handler.size();
        window->executeJS(readField + " = 'typed'");
        ASSERT_GE(handler.waitFor("onJavaScriptReturn(0,\"typed\")", loaded, qxe2e::kAnswerLimit), 0) << handler.dump();

        for (const std::string& url : ignored) {
            SCOPED_TRACE("\"" + url + "\"");
            const std::size_t mark = handler.size();
            const std::size_t told = logLinesWith(kIgnored);
            window->setURL(url);
            // The browser has taken the call: it says so in its log, or it
            // shows another page.
            const auto loadedSince = [&] { return handler.waitFor("onLoadFinished()", mark, milliseconds(0)) >= 0; };
            qxtest::waitUntil([&] { return logLinesWith(kIgnored) > told || loadedSince(); });
            ASSERT_FALSE(loadedSince()) << handler.dump();
            ASSERT_GT(logLinesWith(kIgnored), told);
            window->executeJS(readField);
            const long answer = handler.waitForPrefix("onJavaScriptReturn(", mark, qxe2e::kAnswerLimit);
            ASSERT_GE(answer, 0) << handler.dump();
            EXPECT_EQ(handler.at(static_cast<std::size_t>(answer)).text, "onJavaScriptReturn(0,\"typed\")");
        }

        const std::size_t before = handler.size();
        window->setURL(next);
        ASSERT_GE(handler.waitFor("onTitleUpdated(next)", before), 0) << handler.dump();
        // No load came between: the first one after the typing is the next page's.
        EXPECT_GE(handler.waitFor("onLoadFinished()", loaded), static_cast<long>(before)) << handler.dump();
        EXPECT_LT(handler.waitForPrefix("onWindowPropertyChanged(CurrentURL,error:", loaded, milliseconds(0)), 0)
            << handler.dump();
        expectAnswers(*window, handler);
        window->close();
    }
}

}  // namespace
