// The host's setURL through both back ends with the real browser on a real
// display: it replaces a start page that has not arrived (its server never
// answers, or stops after its headers) at once, and it leaves a loaded page as
// it is when given a URL the engine would not load (a script, an empty URL).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "both_backends.h"
#include "qxtest/e2e_support.h"
#include "qxtest/scripted_server.h"
#include "qxtest/temp_dir.h"
#include "qxtest/wait.h"
#include "qxtest/window_manager_environment.h"

namespace {

using qxe2e::Backend;
using qxe2e::kBackends;
using qxe2e::RecordingHandler;
using qxtest::ScriptedServer;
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

// A page whose own script leaves a mark the host reads back.
const std::string kMarkedPage =
    "<!DOCTYPE html><html><head><title>marked</title></head><body><p>marked</p>"
    "<script>window.ranByPage = 42;</script></body></html>";

// A loopback server for start pages: one that holds its answer until the
// test lets it go (never, or only after its headers), answers late, or
// redirects.
class StartServer {
public:
    enum class Kind { silent, headersOnly, late, redirect };

    explicit StartServer(Kind kind) : kind_(kind) {}
    ~StartServer() { release(); }  // the held requests end before the server joins them

    std::string url() const { return server_.Url("/start"); }
    std::string pageUrl() const { return server_.Url("/page"); }
    bool requested() const
    {
        return qxtest::waitUntil([this] { return server_.requests() > 0; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }

private:
    void answer(const ScriptedServer::Request& request, ScriptedServer::Conn& conn)
    {
        if (kind_ == Kind::redirect) {
            conn.Write(request.target == "/start"
                           ? ScriptedServer::Response(302, "Found", "text/html", "", "Location: /page\r\n")
                           : ScriptedServer::Response(200, "OK", "text/html", kMarkedPage));
            return;
        }
        if (kind_ == Kind::headersOnly)
            conn.Write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 65536\r\n\r\n");
        std::unique_lock<std::mutex> lock(mutex_);
        while (!released_ && !conn.stopping())
            released_cv_.wait_for(lock, milliseconds(50));
        if (kind_ == Kind::late)
            conn.Write(ScriptedServer::Response(200, "OK", "text/html", kMarkedPage));
    }

    const Kind kind_;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    // Last: its connections end before what they wait on goes.
    ScriptedServer server_{[this](const ScriptedServer::Request& r, ScriptedServer::Conn& c) { answer(r, c); }};
};

class BackendSetUrl : public qxe2e::BothBackendsTest {
protected:
    // The page's own script ran: its mark reads back.
    static void expectPageScriptRan(IWebWindow& window, const RecordingHandler& handler)
    {
        const std::size_t mark = handler.size();
        window.executeJS("window.ranByPage");
        EXPECT_GE(handler.waitFor("onJavaScriptReturn(0,42)", mark, qxe2e::kAnswerLimit), 0) << handler.dump();
    }
};

// Neighbours: a script the host sent while the start page had not arrived
// runs in the host's page, the next setURL loads as usual, and another window
// keeps its page.
TEST_F(BackendSetUrl, SetUrlReplacesAStartPageThatHasNotArrived)
{
    const std::string fallback = "data:text/html,<title>fallback</title><script>window.ranByPage=42;</script>";
    const std::string next = dir_.page("next.html", qxe2e::plainPage("next"));
    const std::string other = dir_.page("other.html", qxe2e::plainPage("other"));
    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.name);
        RecordingHandler otherHandler;
        auto otherWindow = qxe2e::openWindow(backend, otherHandler, other);
        ASSERT_GE(otherHandler.waitFor("onLoadFinished()"), 0) << otherHandler.dump();
        otherWindow->executeJS("window.kept = 7");
        ASSERT_GE(otherHandler.waitFor("onJavaScriptReturn(0,7)", 0, qxe2e::kAnswerLimit), 0) << otherHandler.dump();

        for (const auto kind : {StartServer::Kind::silent, StartServer::Kind::headersOnly}) {
            SCOPED_TRACE(kind == StartServer::Kind::silent ? "never answers" : "stops after its headers");
            StartServer server(kind);
            RecordingHandler handler;
            auto window = qxe2e::openWindow(backend, handler, server.url());
            ASSERT_TRUE(server.requested());
            std::size_t mark = handler.size();
            window->executeJS("'sent while waiting'");
            window->setURL(fallback);
            ASSERT_GE(handler.waitFor("onLoadFinished()", mark), 0) << handler.dump();
            EXPECT_GE(handler.waitFor("onJavaScriptReturn(0,\"sent while waiting\")", mark, qxe2e::kAnswerLimit), 0)
                << handler.dump();
            expectPageScriptRan(*window, handler);
            if (!backend.inProcess) {
                EXPECT_GE(handler.waitForPrefix("onWindowPropertyChanged(CurrentURL,data:", mark), 0) << handler.dump();
            }

            mark = handler.size();
            window->setURL(next);
            EXPECT_GE(handler.waitFor("onTitleUpdated(next)", mark), 0) << handler.dump();
            EXPECT_GE(handler.waitFor("onLoadFinished()", mark), 0) << handler.dump();
            expectAnswers(*window, handler);
            window->close();
        }

        const std::size_t mark = otherHandler.size();
        otherWindow->executeJS("window.kept");
        EXPECT_GE(otherHandler.waitFor("onJavaScriptReturn(0,7)", mark, qxe2e::kAnswerLimit), 0) << otherHandler.dump();
        otherWindow->close();
    }
}

// Twins: a start page that arrives late, or through a redirect, loads without
// any setURL, and runs its scripts.
TEST_F(BackendSetUrl, StartPagesThatArriveLateOrRedirectedStillLoad)
{
    for (const Backend& backend : kBackends) {
        for (const auto kind : {StartServer::Kind::late, StartServer::Kind::redirect}) {
            SCOPED_TRACE(std::string(backend.name) + (kind == StartServer::Kind::late ? " late" : " redirected"));
            StartServer server(kind);
            RecordingHandler handler;
            auto window = qxe2e::openWindow(backend, handler, server.url());
            ASSERT_TRUE(server.requested());
            server.release();
            ASSERT_GE(handler.waitFor("onLoadFinished()"), 0) << handler.dump();
            if (!backend.inProcess) {
                const std::string shown = kind == StartServer::Kind::late ? server.url() : server.pageUrl();
                EXPECT_GE(handler.waitFor("onWindowPropertyChanged(CurrentURL," + shown + ")"), 0) << handler.dump();
            }
            expectPageScriptRan(*window, handler);
            window->close();
        }
    }
}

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
