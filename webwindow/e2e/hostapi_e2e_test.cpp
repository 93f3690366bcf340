// The host web-window API against real windows of the real browser-window
// executable: every constructor form, driving and closing, a page's pop-up
// taken over by its id, and modality across two windows.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "qxtest/e2e_support.h"
#include "webwindow.h"
#include "webwindowManager.h"
#include "BrowserAppProcess.h"
#include "webwindowManager_extprocess.h"
#include "qxtest/latch.h"
#include "qxtest/wait.h"
#include "qxtest/window_manager_environment.h"
#include "qxtest/x11_windows.h"

namespace {

using qxe2e::RecordingHandler;
using std::chrono::milliseconds;
using webwindow_defs::_WindowPosition;

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new qxtest::WindowManagerEnvironment);

// Closes a window that a failed test left open before deleting it, so that
// the browser process can end by itself.
struct CloseIfOpen {
    void operator()(webwindow* window) const
    {
        webwindowManager::ModalityInfo info;
        auto manager = webwindowManager::webwindowManagerInstance();
        if (manager && manager->modalityInfo(window, info))
            window->close();
        delete window;
    }
};
using WindowPtr = std::unique_ptr<webwindow, CloseIfOpen>;

class HostApiE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager_ = webwindowManager::webwindowManagerInstance();
        ASSERT_TRUE(manager_);
        ASSERT_FALSE(manager_->isBrowserRunning(webwindow_defs::ExtProcess)) << "a previous test left a browser";
        ASSERT_EQ(manager_->windowCount(), 0u);
    }
    void TearDown() override
    {
        // A test that failed half-way must not leave its child behind.
        webwindowManager_extprocess::Instance()->closeBrower();
    }

    // The short form: what most hosts use.
    static WindowPtr open(RecordingHandler& handler, const std::string& url,
                          _WindowPosition position = {40, 50, 400, 300})
    {
        return WindowPtr(new webwindow(handler, url, position, webwindow_defs::TopLeft, "Standard",
                                       std::vector<std::string>{}, true, webwindow_defs::ExtProcess, "", 0));
    }

    static void expectLoaded(const RecordingHandler& handler, const std::string& url, std::size_t from = 0)
    {
        const long loaded = handler.waitFor("onLoadFinished()", from);
        ASSERT_GE(loaded, 0) << "no onLoadFinished; calls:\n" << handler.dump();
        EXPECT_GE(handler.waitFor("onWindowPropertyChanged(CurrentURL," + url + ")", static_cast<std::size_t>(loaded)),
                  0)
            << "no CurrentURL after the load; calls:\n"
            << handler.dump();
    }

    // A page that shows its window's activation and modality in its title.
    std::string statePage() const
    {
        return dir_.page("state.html",
                         "<!DOCTYPE html><html><head><title>state</title></head><body><script>"
                         "setInterval(function(){var t='active='+(cefclient.isWindowActivated()?1:0)+"
                         "' modal='+(cefclient.isWindowModal()?1:0);if(document.title!=t)document.title=t;},20);"
                         "</script></body></html>");
    }

    // The window was created and announced to its own handler before its
    // constructor returned.
    static int createdId(const RecordingHandler& handler)
    {
        const long at = handler.waitForPrefix("onWindowCreated(", 0, milliseconds(0));
        if (at < 0)
            return 0;
        const auto created = qxe2e::createdCall(handler.at(static_cast<std::size_t>(at)).text);
        return created ? created->windowId : 0;
    }

    std::shared_ptr<webwindowManager> manager_;
    qxtest::TempDir dir_;
};

TEST_F(HostApiE2E, EveryConstructorFormOpensARealWindow)
{
    const std::string url = dir_.page("p.html", qxe2e::plainPage("forms"));
    const std::u16string url16(url.begin(), url.end());
    const std::string certificateFile = dir_.path() + "/cert.pem";
    std::ofstream(certificateFile) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

    RecordingHandler full, wide, fromFile, shortForm;
    std::vector<WindowPtr> windows;
    windows.emplace_back(new webwindow(full, url, "en-US", 0, _WindowPosition{20, 30, 320, 240}, "Standard",
                                       std::vector<std::string>{"cert text"}, false, webwindow_defs::TopLeft,
                                       webwindow_defs::ExtProcess, "", "", "", "", true, 0));
    windows.emplace_back(new webwindow(wide, url16, "en-US", 0, _WindowPosition{60, 30, 320, 240}, u"Standard",
                                       std::vector<std::u16string>{}, false, webwindow_defs::TopLeft,
                                       webwindow_defs::ExtProcess, u"", u"", "", "", true, 0));
    windows.emplace_back(new webwindow(fromFile, url, "", 0, _WindowPosition{100, 30, 320, 240}, "FixedSize",
                                       certificateFile, false, webwindow_defs::TopLeft, webwindow_defs::ExtProcess, "",
                                       "", "", "", true, 0));
    windows.push_back(open(shortForm, url, {140, 30, 320, 240}));
    EXPECT_TRUE(manager_->isBrowserRunning(webwindow_defs::ExtProcess));
    EXPECT_EQ(manager_->windowCount(), 4u);

    int previous = 0;
    for (RecordingHandler* handler : {&full, &wide, &fromFile, &shortForm}) {
        const int id = createdId(*handler);
        EXPECT_GT(id, previous) << handler->dump();
        previous = id;
        expectLoaded(*handler, url);
    }

    // Driving through the facade reaches the browser and comes back.
    std::size_t mark = wide.size();
    windows[1]->show();
    EXPECT_GE(wide.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0) << wide.dump();
    mark = wide.size();
    windows[1]->setTitle("driven");
    EXPECT_GE(wide.waitFor("onTitleUpdated(driven)", mark), 0) << wide.dump();

    // Close, then destroy; the browser runs until the last window is gone.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        windows[i]->close();
        EXPECT_EQ(manager_->windowCount(), windows.size() - i - 1);
        EXPECT_EQ(manager_->isBrowserRunning(webwindow_defs::ExtProcess), i + 1 < windows.size());
    }
    windows.clear();
}

// Every window type keeps the size it was created with, as the browser
// reports it, answers it and draws it (types other than "Standard" and
// "Dialog" are made non-resizable at creation).
TEST_F(HostApiE2E, EveryWindowTypeKeepsItsSize)
{
    const std::string url = dir_.page("p.html", qxe2e::plainPage("sized"));
    for (const char* type : {"Standard", "Dialog", "FixedSize", "NoTitleBar"}) {
        SCOPED_TRACE(type);
        RecordingHandler handler;
        WindowPtr window(new webwindow(handler, url, "", 0, _WindowPosition{100, 60, 320, 240}, type,
                                       std::vector<std::string>{}, false, webwindow_defs::TopLeft,
                                       webwindow_defs::ExtProcess, "", "", "", "", true, 0));
        expectLoaded(handler, url);
        std::size_t mark = handler.size();
        window->show();
        ASSERT_GE(handler.waitFor("onWindowPropertyChanged(WindowVisibility,WindowVisible)", mark), 0)
            << handler.dump();
        ASSERT_GE(handler.waitForPrefix("onPositionChanged(", mark), 0) << handler.dump();
        mark = handler.size();
        window->getPosition();
        const long received = handler.waitForPrefix("onPositionReceived(", mark);
        ASSERT_GE(received, 0) << handler.dump();
        EXPECT_NE(handler.at(static_cast<std::size_t>(received)).text.find(",320,240"), std::string::npos)
            << handler.dump();
        mark = handler.size();
        window->getScreenshot();
        const long shot = handler.waitForPrefix("onScreenshot(", mark);
        ASSERT_GE(shot, 0) << handler.dump();
        EXPECT_EQ(handler.at(static_cast<std::size_t>(shot)).text, "onScreenshot(320x240)");
        // A second question after the screenshot, to tell a stale answer from a wrong one.
        mark = handler.size();
        window->getPosition();
        const long again = handler.waitForPrefix("onPositionReceived(", mark);
        ASSERT_GE(again, 0) << handler.dump();
        EXPECT_NE(handler.at(static_cast<std::size_t>(again)).text.find(",320,240"), std::string::npos)
            << handler.dump();
        window->close();
    }
}

TEST_F(HostApiE2E, InProcessModeIsRefusedByEveryForm)
{
    RecordingHandler handler;
    const std::string expected = "In-Process browser mode is not currently supported";
    try {
        webwindow window(handler, "about:blank", _WindowPosition{0, 0, 100, 100}, webwindow_defs::TopLeft, "",
                         std::vector<std::string>{}, true, webwindow_defs::InProcess, "", 0);
        ADD_FAILURE() << "created";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), expected);
    }
    try {
        webwindow window(handler, 1, webwindow_defs::InProcess);
        ADD_FAILURE() << "attached";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_FALSE(manager_->isBrowserRunning(webwindow_defs::ExtProcess));
    EXPECT_EQ(manager_->windowCount(), 0u);
}

// A window destroyed without close leaves the registry but stays open in the
// browser, so the browser does not end by itself after the last close and is
// stopped after the stop limit.
TEST_F(HostApiE2E, DestroyingWithoutCloseDeregisters)
{
    auto* backEnd = webwindowManager_extprocess::Instance();
    BrowserProcessSettings settings = backEnd->settings();
    const BrowserProcessSettings saved = settings;
    settings.stopTimeoutMs = 2000;
    backEnd->setSettings(settings);

    const std::string url = dir_.page("p.html", qxe2e::plainPage("kept"));
    RecordingHandler kept, dropped;
    auto keptWindow = open(kept, url);
    std::unique_ptr<webwindow> droppedWindow(open(dropped, url).release());  // no close on destruction
    expectLoaded(dropped, url);
    droppedWindow.reset();
    EXPECT_EQ(manager_->windowCount(), 1u);
    // The remaining window still works.
    const std::size_t mark = kept.size();
    keptWindow->setTitle("still here");
    EXPECT_GE(kept.waitFor("onTitleUpdated(still here)", mark), 0) << kept.dump();
    // No reference may be held across the close: it would keep the process.
    const int pid = [&] {
        auto process = backEnd->browserProcess();
        return process ? static_cast<int>(process->pid()) : 0;
    }();
    ASSERT_GT(pid, 0);
    keptWindow->close();
    EXPECT_EQ(manager_->windowCount(), 0u);
    EXPECT_FALSE(manager_->isBrowserRunning(webwindow_defs::ExtProcess));
    EXPECT_FALSE(qxtest::processAlive(pid));
    backEnd->setSettings(saved);
}

TEST_F(HostApiE2E, APagePopUpIsTakenOverByItsId)
{
    const std::string popupUrl = dir_.page("popup.html", qxe2e::plainPage("popup"));
    // The page keeps trying until the host has allowed pop-ups for it.
    const std::string openerUrl =
        dir_.page("opener.html",
                  "<!DOCTYPE html><html><head><title>opener</title></head><body><script>"
                  "function tryOpen(){var w=window.open('popup.html','_blank','width=320,height=240');"
                  "if(!w)setTimeout(tryOpen,100);}"
                  "tryOpen();</script></body></html>");

    RecordingHandler openerHandler;
    auto opener = open(openerHandler, openerUrl);
    const int openerId = createdId(openerHandler);
    opener->enablePopUpWindow();

    const long announced = openerHandler.waitFor(qxe2e::windowCreated(std::nullopt, true));
    ASSERT_GE(announced, 0) << "no pop-up announced on the opener's handler:\n" << openerHandler.dump();
    const std::string text = openerHandler.at(static_cast<std::size_t>(announced)).text;
    const int popupId = qxe2e::createdCall(text).value().windowId;
    EXPECT_NE(popupId, openerId);
    EXPECT_NE(text.find(popupUrl), std::string::npos) << text;

    RecordingHandler popupHandler;
    WindowPtr popup(new webwindow(popupHandler, popupId, webwindow_defs::ExtProcess));
    EXPECT_EQ(manager_->windowCount(), 2u);

    // The pop-up answers through its own handler now.
    std::size_t mark = popupHandler.size();
    popup->getPosition();
    EXPECT_GE(popupHandler.waitForPrefix("onPositionReceived(", mark), 0) << popupHandler.dump();
    mark = popupHandler.size();
    popup->setTitle("taken over");
    EXPECT_GE(popupHandler.waitFor("onTitleUpdated(taken over)", mark), 0) << popupHandler.dump();
    for (const auto& call : openerHandler.texts())
        EXPECT_EQ(call.find("taken over"), std::string::npos) << call;

    popup->close();
    EXPECT_EQ(manager_->windowCount(), 1u);
    EXPECT_TRUE(manager_->isBrowserRunning(webwindow_defs::ExtProcess));
    popup.reset();
    opener->close();
    EXPECT_FALSE(manager_->isBrowserRunning(webwindow_defs::ExtProcess));
}

// A page opens pop-ups one at a time, each closing itself once loaded; the
// host takes none over. Each untaken pop-up closes when it asks to and gives
// its place in the window's budget of 10 back: all fourteen open and load.
TEST_F(HostApiE2E, UntakenPopUpsThatCloseThemselvesGiveTheirPlaceBack)
{
    dir_.page("closing.html",
              "<!DOCTYPE html><html><head><title>closing</title></head><body><script>"
              "addEventListener('load', function() { opener.postMessage('loaded', '*');"
              " window.close(); });</script></body></html>");
    // The page keeps trying while the host has not allowed pop-ups (or the
    // budget is full), and opens the next once the last has loaded and
    // closed.
    const std::string openerUrl =
        dir_.page("cycle.html",
                  "<!DOCTYPE html><html><head><title>cycle</title></head><body><script>"
                  "var loaded = 0, current = null;"
                  "addEventListener('message', function() { loaded += 1; document.title = 'loaded ' + loaded;"
                  " watch(); });"
                  "function next() { if (loaded === 14) return; current = window.open('closing.html?' + loaded);"
                  " if (!current) setTimeout(next, 100); }"
                  "function watch() { if (current.closed) next(); else setTimeout(watch, 50); }"
                  "next();</script></body></html>");
    RecordingHandler openerHandler;
    auto opener = open(openerHandler, openerUrl);
    opener->enablePopUpWindow();
    EXPECT_GE(openerHandler.waitFor("onTitleUpdated(loaded 14)"), 0) << openerHandler.dump();
    opener->close();
    EXPECT_FALSE(manager_->isBrowserRunning(webwindow_defs::ExtProcess));
}

TEST_F(HostApiE2E, ModalityAcrossTwoRealWindows)
{
    const std::string url = dir_.page("p.html", qxe2e::plainPage("modal"));
    RecordingHandler a, b;
    auto windowA = open(a, url, {40, 50, 300, 200});
    auto windowB = open(b, url, {380, 50, 300, 200});
    expectLoaded(a, url);
    expectLoaded(b, url);
    windowA->show();
    windowB->show();

    std::size_t markA = a.size(), markB = b.size();
    manager_->setDeactivateAllButThis(windowB.get(), true);
    EXPECT_GE(b.waitFor("onWindowFlagChanged(isWindowModal,1)", markB, milliseconds(0)), 0) << b.dump();
    EXPECT_GE(a.waitFor("onWindowFlagChanged(isWindowActive,0)", markA, milliseconds(0)), 0) << a.dump();
    EXPECT_EQ(manager_->modalWindows(), std::vector<webwindow*>{windowB.get()});
    EXPECT_EQ(manager_->modalityLevel(), 1u);

    // The disabled window still takes commands and the browser still answers.
    markA = a.size();
    windowA->getPosition();
    EXPECT_GE(a.waitForPrefix("onPositionReceived(", markA), 0) << a.dump();

    // Closing the modal window gives the other one back its activation.
    markA = a.size();
    windowB->close();
    EXPECT_GE(a.waitFor("onWindowFlagChanged(isWindowActive,1)", markA, milliseconds(0)), 0) << a.dump();
    EXPECT_EQ(manager_->modalityLevel(), 0u);
    EXPECT_TRUE(manager_->modalWindows().empty());
    windowB.reset();
    windowA->close();
}

// A window made inside a handler has its id when its constructor returns, as
// on any other thread: a dialog made in the same handler with that id as its
// parent belongs to the parent (transient for it), and its close gives the
// parent back. Outside a handler the id is there at once too.
TEST_F(HostApiE2E, AWindowMadeInsideAHandlerIsAParentAtOnce)
{
    const std::string anchorUrl = dir_.page("anchor.html", qxe2e::plainPage("handler anchor"));
    const std::string parentUrl = dir_.page("parent.html", qxe2e::plainPage("handler parent"));
    const std::string dialogUrl = dir_.page("dialog.html", qxe2e::plainPage("handler dialog"));
    RecordingHandler a, p, d;
    WindowPtr parent, dialog;
    std::atomic<int> parentId{-1};
    std::atomic<bool> made{false};
    qxtest::Latch done;
    a.setOnCall([&](const std::string& call) {
        if (call != "onLoadFinished()" || made.exchange(true))
            return;
        parent.reset(new webwindow(p, parentUrl, {40, 400, 400, 300}, webwindow_defs::TopLeft, "Standard",
                                   std::vector<std::string>{}, true, webwindow_defs::ExtProcess, "", 0));
        parentId = createdId(p);
        dialog.reset(new webwindow(d, dialogUrl, {480, 400, 300, 200}, webwindow_defs::TopLeft, "Dialog",
                                   std::vector<std::string>{}, true, webwindow_defs::ExtProcess, "", parentId));
        parent->show();
        dialog->show();
        manager_->setDeactivateAllButThis(dialog.get(), true);
        done.open();
    });
    auto anchor = open(a, anchorUrl);
    EXPECT_GT(createdId(a), 0) << "outside a handler\n" << a.dump();
    ASSERT_TRUE(done.wait()) << a.dump();
    a.setOnCall(nullptr);
    EXPECT_GT(parentId.load(), 0) << p.dump();
    ASSERT_GE(d.waitFor("onLoadFinished()"), 0) << d.dump();
    ASSERT_GE(p.waitFor("onLoadFinished()"), 0) << p.dump();
    // The browser's own report of the creation is not told a second time.
    std::size_t created = 0;
    for (std::size_t i = 0; i < p.size(); ++i)
        created += p.at(i).text.rfind("onWindowCreated(", 0) == 0 ? 1 : 0;
    EXPECT_EQ(created, 1u) << p.dump();

    ASSERT_TRUE(qxtest::waitForViewableWindow("handler dialog"));
    EXPECT_EQ(qxtest::transientForTitle("handler dialog"), "handler parent");
    EXPECT_GE(p.waitFor("onWindowFlagChanged(isWindowActive,0)"), 0) << p.dump();

    const std::size_t mark = p.size();
    dialog->close();
    EXPECT_GE(p.waitFor("onWindowFlagChanged(isWindowActive,1)", mark), 0) << p.dump();
    EXPECT_EQ(manager_->modalityLevel(), 0u);
    dialog.reset();
    parent->close();
    anchor->close();
}

// The page reads its window's activation and modality through the page API
// and shows them in its title, which the browser reports to the host.
TEST_F(HostApiE2E, ThePageSeesModalityFromTheHost)
{
    const std::string url = statePage();
    RecordingHandler a, b;
    auto windowA = open(a, url, {40, 50, 300, 200});
    auto windowB = open(b, url, {380, 50, 300, 200});
    windowA->show();
    windowB->show();
    ASSERT_GE(a.waitForPrefix("onTitleUpdated(active="), 0) << "the page API did not answer:\n" << a.dump();

    std::size_t markA = a.size(), markB = b.size();
    manager_->setDeactivateAllButThis(windowB.get(), true);
    EXPECT_GE(b.waitFor("onTitleUpdated(active=1 modal=1)", markB), 0) << b.dump();
    EXPECT_GE(a.waitFor("onTitleUpdated(active=0 modal=0)", markA), 0) << a.dump();

    markA = a.size();
    windowB->close();
    EXPECT_GE(a.waitFor("onTitleUpdated(active=1 modal=0)", markA), 0) << a.dump();
    windowA->close();
}

// A modal dialog whose object is destroyed without close leaves the screen
// and gives its parent back, and the parent's later close, the last one,
// finds a browser process that ends by itself.
TEST_F(HostApiE2E, AModalDialogDestroyedWithoutCloseGivesItsParentBack)
{
    const std::string url = statePage();
    RecordingHandler a, b;
    auto parent = open(a, url, {40, 50, 300, 200});
    const int parentId = createdId(a);
    ASSERT_GT(parentId, 0);
    std::unique_ptr<webwindow> dialog(new webwindow(b, url, {380, 50, 300, 200}, webwindow_defs::TopLeft, "Dialog",
                                                    std::vector<std::string>{}, true, webwindow_defs::ExtProcess, "",
                                                    parentId));
    parent->show();
    dialog->show();
    std::size_t markA = a.size();
    const std::size_t markB = b.size();
    manager_->setDeactivateAllButThis(dialog.get(), true);
    ASSERT_GE(b.waitFor("onTitleUpdated(active=1 modal=1)", markB), 0) << b.dump();
    ASSERT_GE(a.waitFor("onTitleUpdated(active=0 modal=0)", markA), 0) << a.dump();
    ASSERT_TRUE(qxtest::waitForViewableWindow("active=1 modal=1"));

    const auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_TRUE(process);
    markA = a.size();
    dialog.reset();
    EXPECT_TRUE(qxtest::waitUntilWindowGone("active=1 modal=1")) << "the destroyed dialog stayed on the screen";
    EXPECT_GE(a.waitFor("onTitleUpdated(active=1 modal=0)", markA), 0) << a.dump();
    EXPECT_EQ(manager_->windowCount(), 1u);

    parent->close();
    EXPECT_FALSE(manager_->isBrowserRunning(webwindow_defs::ExtProcess));
    // This test holds the process object, so nobody but the process itself ends it.
    EXPECT_TRUE(qxtest::waitUntil([&] { return process->hasEnded(); }, milliseconds(15000)));
    EXPECT_EQ(process->exitCode(), 0);
}

}  // namespace
