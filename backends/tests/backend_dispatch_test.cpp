// Events from the browser process reaching the host's handlers, against the
// scripted child, which sends back the frames a test gives it.

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "backend_test_support.h"
#include "qxtest/capture_sink.h"
#include "qxtest/wait.h"
#include "foundation/log/diagnostic_logger.h"

namespace {

using qxtest::BackendTest;
using qxtest::ChildLog;
using qxtest::RecordingActivation;
using qxtest::RecordingHandler;
using Calls = std::vector<std::string>;
using Message = cefclient_messages::windowMessage;

// DispatchTest builds messages addressed to one window id and pushes them through the scripted
// child with roundTrip. roundTrip ends each batch with a title event, and when that event arrives
// the test knows every earlier frame has been handled. The fixture also uses BackendTest's dir(),
// makeWindow and setTimeouts.
class DispatchTest : public BackendTest {
protected:
    // Only the window id is set. The dispatcher uses that id to pick the handler, and callers then
    // add the event fields they want to test.
    static Message make(int windowId)
    {
        Message m;
        m.set_window_id(windowId);
        return m;
    }

    // Has the child send `messages` and then a title event for `window` as a
    // sentinel; returns the calls `handler` received before the sentinel.
    Calls roundTrip(webwindow_extprocess& window, RecordingHandler& handler, std::vector<Message> messages,
                    const std::string& prefix = "")
    {
        // The counter gives each round trip its own title (sentinel-1, sentinel-2, ...). A
        // sentinel left over from an earlier round trip in the same test therefore can't end this
        // one's wait.
        const std::string sentinel = "sentinel-" + std::to_string(++sentinels_);
        Message last = make(window.windowId());
        last.mutable_set_title()->set_title(sentinel);
        // The sentinel is pushed last. Frames of one window are dispatched in the order sent, so
        // its arrival means every message before it has reached the handler.
        messages.push_back(last);
        // The handler is cleared before anything is sent. calls() then holds only this batch's
        // events, not the window's creation or an earlier batch.
        handler.clear();
        // A script result is delivered only to a script that waits for one,
        // and so are a screenshot and a PDF's end.
        for (const auto& m : messages) {
            // The requests are made once per answering message, before the raw frames go out. Two
            // script results in one batch therefore have two waiting scripts.
            if (m.has_javascript_return())
                window.executeJS("a script that the frames below answer");
            if (m.has_screen_shot())
                window.getScreenshot();
            if (m.has_pdf_event())
                window.printToPDF(dir() + "/answered.pdf");
        }
        // The child receives a script made of the optional prefix, then "!raw", then the frames as
        // encoded by qxtest::rawFrames, and sends those frames back as browser events.
        window.executeJS(prefix + "!raw " + qxtest::rawFrames(messages));
        // The text matches RecordingHandler's call format, name(arguments). For example,
        // sentinel-3 is recorded as onTitleUpdated(sentinel-3).
        const std::string done = "onTitleUpdated(" + sentinel + ")";
        // EXPECT rather than ASSERT: on a timeout the function still returns. std::find then
        // yields end, and every recorded call comes back, which makes the mismatch visible in the
        // caller's comparison.
        EXPECT_TRUE(handler.waitFor(done)) << "the sentinel did not arrive";
        Calls calls = handler.calls();
        const auto end = std::find(calls.begin(), calls.end(), done);
        return Calls(calls.begin(), end);
    }

private:
    // gtest makes a fresh fixture for each test, so sentinel numbering starts again at 1 in every
    // test.
    int sentinels_ = 0;
};

// One table row. fill adds an event to a message that is already addressed to the window, and
// expected is the exact call list before the sentinel. An empty expected means the event must
// reach no handler slot at all.
struct EventCase {
    const char* name;
    std::function<void(Message&)> fill;
    Calls expected;
    // A screenshot's bytes, which its call carries beside its text.
    std::vector<std::uint8_t> bytes = {};
};

TEST_F(DispatchTest, EachEventReachesItsSlot)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    // The activation handler is needed for the activate, deactivate, all-windows and modal rows.
    // The test ActivationRequestsWithoutActivationHandlerAreDropped shows that those requests
    // yield nothing without one.
    window->setWindowActivationHandler(std::make_shared<RecordingActivation>(handler));
    const int id = window->windowId();

    // command builds a filler that sets one command word. Capturing the literal's pointer by value
    // keeps it valid, because string literals have static storage.
    auto command = [](const char* word) { return [word](Message& m) { m.mutable_set_command()->set_command(word); }; };
    const std::vector<EventCase> table = {
        {"position",
         [](Message& m) {
             auto* p = m.mutable_set_position();
             // The comma operator chains the setters. completed=true prints as the trailing 1, and
             // the time stamp is not in the call text.
             p->set_x(1), p->set_y(2), p->set_width(3), p->set_height(4), p->set_completed(true), p->set_time_stamp(1);
         },
         {"onPositionChanged(1,2,3,4,1)"}},
        {"outer position",
         [](Message& m) {
             auto* p = m.mutable_set_outer_position();
             // The negative x passes through unchanged as -5, and completed=false prints as 0.
             p->set_x(-5), p->set_y(6), p->set_width(7), p->set_height(8), p->set_completed(false),
                 p->set_time_stamp(1);
         },
         {"onOuterPositionChanged(-5,6,7,8,0)"}},
        {"pop-up",
         [](Message& m) {
             auto* p = m.mutable_pop_up_window();
             p->set_window_id(99), p->set_url("https://pop.test/"), p->set_is_pop_up(true), p->set_window_handle(5);
         },
         {"onWindowCreated(https://pop.test/,99,1,5)"}},
        {"closing", command("windowClosingEvent"), {"onWindowClosing()"}},
        {"minimized", command("WindowMinimized"), {"onWindowPropertyChanged(WindowState,WindowMinimized)"}},
        {"maximized", command("WindowMaximized"), {"onWindowPropertyChanged(WindowState,WindowMaximized)"}},
        {"fullscreen", command("WindowFullscreen"), {"onWindowPropertyChanged(WindowState,WindowFullscreen)"}},
        {"restored", command("WindowRestored"), {"onWindowPropertyChanged(WindowState,WindowRestored)"}},
        {"visible", command("WindowVisible"), {"onWindowPropertyChanged(WindowVisibility,WindowVisible)"}},
        {"hidden", command("WindowHidden"), {"onWindowPropertyChanged(WindowVisibility,WindowHidden)"}},
        {"load finished", command("loadFinished"), {"onLoadFinished()"}},
        {"load started", command("loadStarted"), {}},
        {"focus gained", command("WindowGained"), {"onFocusChanged(1)"}},
        {"focus lost", command("WindowLost"), {"onFocusChanged(0)"}},
        {"activate", command("setActivateCurrentWindow"), {"onWindowPropertyChanged(requestActivateWindow,1)"}},
        {"deactivate", command("setDeactivateCurrentWindow"), {"onWindowPropertyChanged(requestActivateWindow,0)"}},
        {"user activity", command("UserActivity"), {"onUserActivity()"}},
        {"unknown word", command("NoSuchWord"), {}},
        {"download",
         [](Message& m) {
             // Both calls fill the same download sub-message, so event and file travel together
             // and appear in that order in the call.
             m.mutable_set_download()->set_event("downloadFinished");
             m.mutable_set_download()->set_file("/tmp/f.bin");
         },
         {"onDownloadEvent(downloadFinished,/tmp/f.bin)"}},
        {"title", [](Message& m) { m.mutable_set_title()->set_title("Page"); }, {"onTitleUpdated(Page)"}},
        {"zoom", [](Message& m) { m.mutable_set_zoom_level()->set_zoom_level(150); }, {"onZoomLevelChanged(150)"}},
        {"script result",
         [](Message& m) {
             // script_failed=true prints as the leading 1 in onJavaScriptReturn(1,ReferenceError).
             m.mutable_javascript_return()->set_script_failed(true);
             m.mutable_javascript_return()->set_result("ReferenceError");
         },
         {"onJavaScriptReturn(1,ReferenceError)"}},
        {"inner rectangle",
         [](Message& m) {
             auto* p = m.mutable_get_position();
             p->set_x(1), p->set_y(2), p->set_width(3), p->set_height(4);
         },
         {"onPositionReceived(1,2,3,4)"}},
        {"outer rectangle",
         [](Message& m) {
             auto* p = m.mutable_get_outer_position();
             p->set_x(5), p->set_y(6), p->set_width(7), p->set_height(8);
         },
         {"onOuterPositionReceived(5,6,7,8)"}},
        {"screenshot",
         [](Message& m) {
             // The length is given explicitly because the bytes contain zeros, and the C-string
             // constructor would stop at the first one. The call text shows only width x height;
             // the bytes are checked through row.bytes.
             m.mutable_screen_shot()->set_image(std::string("\x00\xff\x00\x00\xff\x00", 6));
             m.mutable_screen_shot()->set_width(1);
             m.mutable_screen_shot()->set_height(2);
         },
         {"onScreenshot(1x2)"},
         {0, 255, 0, 0, 255, 0}},
        {"url",
         [](Message& m) { m.mutable_update_url()->set_url("https://done.test/"); },
         {"onWindowPropertyChanged(CurrentURL,https://done.test/)"}},
        {"pdf", [](Message& m) { m.mutable_pdf_event()->set_success(true); }, {"onPdfPrintFinished(1)"}},
        {"dropped files",
         [](Message& m) {
             // The paths are joined with ';' in the order added, giving /a;/b;/c.
             m.add_dropped_files()->set_path("/a");
             m.add_dropped_files()->set_path("/b");
             m.add_dropped_files()->set_path("/c");
         },
         {"onFilesDropped(/a;/b;/c)"}},
        {"always on top",
         [](Message& m) { m.mutable_window_always_on_top()->set_on_top(true); },
         {"onWindowFlagChanged(AlwaysOnTop,1)"}},
        {"resizable",
         [](Message& m) { m.mutable_window_resizable()->set_resizable(false); },
         {"onWindowFlagChanged(isResizable,0)"}},
        {"min size",
         [](Message& m) {
             m.mutable_set_min_size()->set_width(10);
             m.mutable_set_min_size()->set_height(20);
         },
         {"onMinSizeChanged(10,20)"}},
        {"max size",
         [](Message& m) {
             m.mutable_set_max_size()->set_width(30);
             m.mutable_set_max_size()->set_height(40);
         },
         {"onMaxSizeChanged(30,40)"}},
        {"all windows",
         [](Message& m) { m.mutable_set_all_windows_activated()->set_activated(true); },
         {"onWindowPropertyChanged(requestActivateAllWindows,1)"}},
        {"modal",
         [](Message& m) { m.mutable_set_window_modal()->set_modal(false); },
         {"onWindowPropertyChanged(requestWindowAsModal,0)"}},
        {"javascript position",
         [](Message& m) {
             auto* p = m.mutable_set_position_from_javascript();
             // A position set from a page script is expected to produce no handler call, unlike
             // the set_position row.
             p->set_x(1), p->set_y(1), p->set_width(1), p->set_height(1), p->set_time_stamp(1);
         },
         {}},
        // Last: until a new page loads, the window's scripts (which carry
        // these frames) fail at once.
        {"renderer ended",
         [](Message& m) { m.mutable_render_process_exit()->set_status(9); },
         {"onRenderProcessExit()"}},
    };
    // Each row gets a fresh message and its own round trip, so its expected list is compared
    // against its own events only.
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        Message m = make(id);
        row.fill(m);
        EXPECT_EQ(roundTrip(*window, handler, {m}), row.expected);
        // roundTrip cleared the handler, so index 0 is this row's screenshot call, whose bytes
        // must equal the row's list exactly.
        if (!row.bytes.empty()) {
            EXPECT_EQ(handler.at(0).bytes, row.bytes);
        }
    }
    window->close();
}

// The fields are set in the order max size, title, command, position. The expected calls come as
// position, visibility, title, max size, so dispatch order does not follow the order in which the
// fields were filled.
TEST_F(DispatchTest, FieldsOfOneMessageArriveInTheFixedOrderAndUpdateTheWindow)
{
    qxtest::SteppedUpdateClock clock;
    RecordingHandler handler;
    auto window = makeWindow(handler);
    window->show();
    auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_NE(process, nullptr);

    Message m = make(window->windowId());
    m.mutable_set_max_size()->set_width(30);
    m.mutable_set_max_size()->set_height(40);
    m.mutable_set_title()->set_title("T");
    m.mutable_set_command()->set_command("WindowHidden");
    auto* p = m.mutable_set_position();
    p->set_x(11), p->set_y(12), p->set_width(13), p->set_height(14), p->set_completed(true);
    // The stamp lies one second past the wall clock. The never-shown test below uses the same
    // stamp and does not record the position, so recording depends on the window having been
    // shown.
    p->set_time_stamp(static_cast<std::uint64_t>(qxtest::wallUs() + 1000000));
    clock.advance(std::chrono::seconds(1));
    // This is a precondition. The process must already count as idle for at least 1000000, the
    // amount the clock was advanced, so that the zero checked later can only come from this
    // message.
    ASSERT_GE(process->timeSinceLastUpdate(), 1000000);
    const Calls calls = roundTrip(*window, handler, {m});
    EXPECT_EQ(calls,
              (Calls{"onPositionChanged(11,12,13,14,1)", "onWindowPropertyChanged(WindowVisibility,WindowHidden)",
                     "onTitleUpdated(T)", "onMaxSizeChanged(30,40)"}));
    // WindowHidden changes the window's own visibility state, not only what the handler hears.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->storedPosition().x, 11) << "a shown window records reported positions";
    EXPECT_EQ(process->timeSinceLastUpdate(), 0) << "a hidden report counts as an update";

    Message maximized = make(window->windowId());
    maximized.mutable_set_command()->set_command("WindowMaximized");
    roundTrip(*window, handler, {maximized});
    // Maximized sets isMaximized. The following WindowRestored clears it and leaves minimized and
    // fullscreen false.
    EXPECT_TRUE(window->isMaximized());
    Message restored = make(window->windowId());
    restored.mutable_set_command()->set_command("WindowRestored");
    roundTrip(*window, handler, {restored});
    EXPECT_FALSE(window->isMaximized());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->isFullscreen());
    process.reset();
    window->close();
}

TEST_F(DispatchTest, PositionsOfANeverShownWindowAreNotRecordedButStillReported)
{
    RecordingHandler handler;
    // The window is created at {1,1,100,100} and never shown, so 1 is the x that must survive the
    // report.
    auto window = makeWindow(handler, {1, 1, 100, 100});
    Message m = make(window->windowId());
    auto* p = m.mutable_set_position();
    p->set_x(50), p->set_y(50), p->set_width(60), p->set_height(60), p->set_completed(true);
    p->set_time_stamp(static_cast<std::uint64_t>(qxtest::wallUs() + 1000000));
    // The handler still hears the report: only the stored rectangle ignores it.
    EXPECT_EQ(roundTrip(*window, handler, {m}), Calls{"onPositionChanged(50,50,60,60,1)"});
    EXPECT_EQ(window->storedPosition().x, 1);
    window->close();
}

// The host keeps the browser's last report, not its own older request: a
// window moved by the user after the host placed it comes back, on show,
// where the user left it, whichever rectangle the host set last.
TEST_F(DispatchTest, ShowPutsBackTheRectangleTheBrowserReportedLast)
{
    struct Row {
        const char* name;
        std::function<void(webwindow_extprocess&)> request;
    };
    // Each row makes one host request, inner or outer, before the browser's report, so both kinds
    // are shown to lose to a later report.
    const Row rows[] = {
        {"after an inner request", [](webwindow_extprocess& w) { w.setPosition(10, 20, 300, 200); }},
        {"after an outer request", [](webwindow_extprocess& w) { w.setOuterPosition(5, 6, 310, 230); }},
    };
    int marks = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingHandler handler;
        auto window = makeWindow(handler, {1, 1, 100, 100});
        // The window is shown first because only a shown window records reported positions, which
        // the earlier test relies on.
        window->show();
        row.request(*window);
        Message moved = make(window->windowId());
        auto* p = moved.mutable_set_position();
        p->set_x(400), p->set_y(300), p->set_width(320), p->set_height(240), p->set_completed(true);
        p->set_time_stamp(static_cast<std::uint64_t>(qxtest::wallUs()));
        roundTrip(*window, handler, {moved});
        // After the report, the stored rectangle is the browser's 400,300,320,240, not the row's
        // request.
        const webwindow_defs::_WindowPosition cached = window->storedPosition();
        EXPECT_EQ((std::vector<int>{cached.x, cached.y, cached.width, cached.height}),
                  (std::vector<int>{400, 300, 320, 240}));

        // Hide followed by show makes the host send a rectangle again; that sent rectangle is what
        // this test inspects.
        window->hide();
        window->show();
        // The child log lives in the one test folder and grows across rows. A per-row marker
        // (after-show-1, after-show-2) keeps the second row's search from stopping at the first
        // row's marker.
        const std::string marker = "after-show-" + std::to_string(++marks);
        // The title is sent after show, so every rectangle show sent comes before the marker in
        // the log.
        window->setTitle(marker);
        const ChildLog log = qxtest::waitForLog(
            dir(),
            [&](const ChildLog& l) {
                for (const auto& r : l.received)
                    if (r.parsed && r.message.has_set_title() && r.message.set_title().title() == marker)
                        return true;
                return false;
            },
            "the marker after show");
        const qxtest::Received* last = nullptr;
        for (const auto& r : log.received) {
            // The window_id check skips the earlier row's window, whose messages are still in the
            // same log.
            if (!r.parsed || r.message.window_id() != window->windowId())
                continue;
            if (r.message.has_set_title() && r.message.set_title().title() == marker)
                break;
            if (r.message.has_set_position() || r.message.has_set_outer_position())
                last = &r;
        }
        ASSERT_NE(last, nullptr);
        // Even when the host's last request was an outer rectangle, show must send the inner
        // set_position. kind() names the message on failure.
        ASSERT_TRUE(last->message.has_set_position()) << last->kind();
        const auto& sent = last->message.set_position();
        EXPECT_EQ((std::vector<int>{sent.x(), sent.y(), sent.width(), sent.height()}),
                  (std::vector<int>{400, 300, 320, 240}));
        window->close();
    }
}

TEST_F(DispatchTest, DownloadFolderGoesToEveryWindowInIdOrder)
{
    RecordingHandler shared;
    RecordingHandler first;
    RecordingHandler second;
    // Each window's handler forwards its calls into shared as title updates. shared thus keeps one
    // interleaved sequence, and the order in which the windows heard the event can be read from
    // it.
    first.setOnCall([&](const std::string& c) { shared.onTitleUpdated("first:" + c); });
    second.setOnCall([&](const std::string& c) { shared.onTitleUpdated("second:" + c); });
    auto a = makeWindow(first);
    auto b = makeWindow(second);
    // Clearing here drops the creation calls that were forwarded while the windows were made.
    shared.clear();
    Message m = make(b->windowId());
    m.mutable_set_download_dir()->set_directory("/dl");
    // The message is addressed to b alone, yet both windows are expected to hear it, with a
    // (created first) before b.
    roundTrip(*b, second, {m});
    Calls calls = shared.calls();
    const Calls expected = {"onTitleUpdated(first:onDownloadEvent(downloadLocationUpdated,/dl))",
                            "onTitleUpdated(second:onDownloadEvent(downloadLocationUpdated,/dl))"};
    // The sentinel of b's round trip is forwarded into shared as well, so only the first two
    // entries are compared, after checking there are at least two.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 2), expected);
    a->close();
    b->close();
}

TEST_F(DispatchTest, AWindowWithASlowHandlerHoldsBackAnotherWindowByAtMostATurn)
{
    // A host whose handler of one window takes its time over every event.
    RecordingHandler slow;
    RecordingHandler other;
    // At 20 ms per event, the 100-event flood keeps a's handler busy for about two seconds.
    slow.setOnCall([](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    auto a = makeWindow(slow);
    auto b = makeWindow(other);
    const size_t flood = 100;
    std::vector<Message> frames;
    for (size_t i = 0; i < flood; ++i) {
        frames.push_back(make(a->windowId()));
        frames.back().mutable_set_command()->set_command("UserActivity");
    }
    // b's title comes after the whole flood in the same stream, so b only hears it early if
    // dispatch does not queue it behind all of a's events.
    frames.push_back(make(b->windowId()));
    frames.back().mutable_set_title()->set_title("b");
    a->executeJS("!raw " + qxtest::rawFrames(frames));
    ASSERT_TRUE(other.waitFor("onTitleUpdated(b)"));
    // Read behind the whole flood, delivered after a turn or two of it.
    EXPECT_LT(slow.count("onUserActivity()"), flood / 2);
    // All 100 of a's events must still arrive: none are dropped to let b through.
    EXPECT_TRUE(slow.waitForCount("onUserActivity()", flood));
    a->close();
    b->close();
}

TEST_F(DispatchTest, UnknownWindowsBrokenFramesAndEmptyFramesAreDroppedAndTheReaderGoesOn)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    // No window has this id, so the title must reach no handler, yet the sentinel after it still
    // arrives.
    Message stranger = make(987654);
    stranger.mutable_set_title()->set_title("not yours");
    EXPECT_TRUE(roundTrip(*window, handler, {stranger}).empty());

    handler.clear();
    // Per the test's name, these commands make the child send a broken frame and an empty frame.
    // The title that follows proves the reader kept going.
    window->executeJS("!garbage");
    window->executeJS("!empty");
    Message title = make(window->windowId());
    title.mutable_set_title()->set_title("after");
    EXPECT_TRUE(roundTrip(*window, handler, {title}) == Calls{"onTitleUpdated(after)"});

    // A second announcement changes nothing.
    Message again = make(window->windowId());
    again.mutable_set_title()->set_title("still");
    // The child sends the text ProcessCreated as a raw frame after the process has already
    // announced itself; dispatch must carry on unchanged.
    window->executeJS("!raw " + qxtest::toHex("ProcessCreated"));
    EXPECT_EQ(roundTrip(*window, handler, {again}), Calls{"onTitleUpdated(still)"});
    window->close();
}

TEST_F(DispatchTest, HandlerThatThrowsIsLoggedAndDispatchGoesOn)
{
    // Opening every level on the channel lets the sink see the failure record. The mask is set to
    // 0 again before the test ends.
    foundation::log::set_channel_mask("webwindow::messages", 0xffffffff);
    qxtest::CaptureSink sink("webwindow::messages");
    RecordingHandler handler;
    // Only the boom title throws. The zoom field of the same message and the sentinel after it
    // must still arrive, so a throw stops neither later fields nor later messages.
    handler.setOnCall([](const std::string& call) {
        if (call == "onTitleUpdated(boom)")
            throw std::runtime_error("host failure");
    });
    auto window = makeWindow(handler);
    Message m = make(window->windowId());
    m.mutable_set_title()->set_title("boom");
    m.mutable_set_zoom_level()->set_zoom_level(90);
    EXPECT_EQ(roundTrip(*window, handler, {m}), (Calls{"onTitleUpdated(boom)", "onZoomLevelChanged(90)"}));
    bool logged = false;
    for (const auto& record : sink.records())
        if (record.message.find("host failure") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
    foundation::log::set_channel_mask("webwindow::messages", 0);
    window->close();
}

TEST_F(DispatchTest, HandlersMayCloseAndDestroyWindowsDuringABroadcast)
{
    RecordingHandler first;
    RecordingHandler second;
    RecordingHandler third;
    auto a = makeWindow(first);
    auto b = makeWindow(second);
    auto c = makeWindow(third);
    // While the download-folder broadcast walks the windows in id order, a's handler closes b and
    // c and destroys c. The broadcast must then skip both.
    first.setOnCall([&](const std::string& call) {
        if (call.rfind("onDownloadEvent", 0) == 0) {
            b->close();
            c->close();
            c.reset();  // destroyed while the broadcast walks the windows
        }
    });
    Message m = make(a->windowId());
    m.mutable_set_download_dir()->set_directory("/x");
    EXPECT_EQ(roundTrip(*a, first, {m}), Calls{"onDownloadEvent(downloadLocationUpdated,/x)"});
    const Calls others = second.calls();
    // b was closed before the broadcast reached it, so b must not hear the event.
    EXPECT_EQ(std::count(others.begin(), others.end(), "onDownloadEvent(downloadLocationUpdated,/x)"), 0);
    EXPECT_TRUE(third.calls().size() <= 1u);  // only its creation
    // The closure is removed before a closes, so events during a's close cannot run it again on b
    // and on the destroyed c.
    first.setOnCall(nullptr);
    a->close();
}

TEST_F(DispatchTest, HandlerThatClosesAndDestroysTheLastWindowEndsTheProcessSafely)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    // The child's pid comes from its first start in the log; it is used below to see the process
    // go.
    const int pid = ChildLog::read(dir()).starts.at(0).pid;
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    // The handler runs on the dispatching side. It closes and destroys the only window while the
    // position field is handled, before the title field of the same message.
    handler.setOnCall([&](const std::string& call) {
        if (call == "onPositionChanged(1,1,1,1,0)") {
            window->close();
            window.reset();
            std::lock_guard<std::mutex> lock(doneMutex);
            done = true;
            doneChanged.notify_all();
        }
    });
    Message m = make(window->windowId());
    auto* p = m.mutable_set_position();
    // completed=false makes the call text end in 0, matching the string the handler waits for.
    p->set_x(1), p->set_y(1), p->set_width(1), p->set_height(1), p->set_completed(false), p->set_time_stamp(1);
    m.mutable_set_title()->set_title("never");
    // roundTrip cannot be used here, because its sentinel would need the window that the handler
    // destroys. The frame is sent directly and a condition variable is awaited instead.
    window->executeJS("!raw " + qxtest::toHex(m.SerializeAsString()));
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        // The predicate covers a notify that comes before the wait begins, as well as spurious
        // wakeups.
        ASSERT_TRUE(doneChanged.wait_for(lock, qxtest::kWaitLimit, [&] { return done; }));
    }
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
    // The shutdown finishes off the reader's thread; the child goes away.
    qxtest::waitUntil([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; }, qxtest::kWaitLimit);
    EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH);
    const Calls calls = handler.calls();
    // Since position is dispatched before title, a later title call would mean dispatch continued
    // for a destroyed window.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onTitleUpdated(never)"), 0)
        << "dispatch stops for a window that is gone";
}

TEST_F(DispatchTest, WindowCreatedFromAHandlerDoesNotWaitOnTheReader)
{
    RecordingHandler opener;
    RecordingHandler created;
    auto window = makeWindow(opener);
    std::unique_ptr<webwindow_extprocess> fromHandler;
    // The handler makes a second window while the opener's title event is being dispatched.
    // Without a deadlock, that creation finishes and fromHandler is set by the time the round trip
    // returns.
    opener.setOnCall([&](const std::string& call) {
        if (call == "onTitleUpdated(open)")
            fromHandler = makeWindow(created);
    });
    Message m = make(window->windowId());
    m.mutable_set_title()->set_title("open");
    roundTrip(*window, opener, {m});
    ASSERT_NE(fromHandler, nullptr);
    EXPECT_TRUE(
        created.waitFor("onWindowCreated(https://example.test/," + std::to_string(fromHandler->windowId()) + ",0,0)"));
    opener.setOnCall(nullptr);
    fromHandler->close();
    window->close();
}

TEST_F(DispatchTest, ExitBroadcastSurvivesHandlersThatCloseWindows)
{
    RecordingHandler first;
    RecordingHandler second;
    auto a = makeWindow(first);
    auto b = makeWindow(second);
    std::promise<void> closed;
    // a's handler closes b when the renderer-exit broadcast reaches it, and b, later in id order,
    // must not hear it.
    first.setOnCall([&](const std::string& call) {
        if (call == "onRenderProcessExit()") {
            b->close();
            closed.set_value();
        }
    });
    // The child is told to exit, and the host broadcasts onRenderProcessExit to its windows.
    a->executeJS("!exit 0");
    ASSERT_TRUE(first.waitFor("onRenderProcessExit()"));
    ASSERT_EQ(closed.get_future().wait_for(qxtest::kWaitLimit), std::future_status::ready);
    const Calls calls = second.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onRenderProcessExit()"), 0);
    first.setOnCall(nullptr);
    a->close();
    // With b closed by the handler and a closed here, no window is left and no browser process
    // remains.
    EXPECT_FALSE(webwindowManager_extprocess::Instance()->hasBrowserProcess());
}

TEST_F(DispatchTest, ActivationRequestsWithoutActivationHandlerAreDropped)
{
    RecordingHandler handler;
    auto window = makeWindow(handler);
    Message m = make(window->windowId());
    m.mutable_set_command()->set_command("setActivateCurrentWindow");
    Message modal = make(window->windowId());
    modal.mutable_set_window_modal()->set_modal(true);
    // Neither the activation command nor the modal request reaches the handler; even the
    // sentinel's calls are excluded, so the list is empty.
    EXPECT_TRUE(roundTrip(*window, handler, {m, modal}).empty());
    window->close();
}

// Fills `m` as the browser reports a page's pop-up `popUpId` to its opener.
Message announcement(int openerId, int popUpId)
{
    // The message is addressed to the opener, which carries the pop-up's id. Handle 7 shows up as
    // the last argument of onWindowCreated.
    Message m;
    m.set_window_id(openerId);
    auto* p = m.mutable_pop_up_window();
    p->set_window_id(popUpId), p->set_url("https://pop.test/"), p->set_is_pop_up(true), p->set_window_handle(7);
    return m;
}

Message popUpEvent(int popUpId, const std::function<void(Message&)>& fill)
{
    // Unlike announcement, this message is addressed to the pop-up's own id, as the pop-up's later
    // events are.
    Message m;
    m.set_window_id(popUpId);
    fill(m);
    return m;
}

// What a pop-up's page says before the host can take it over: its load, its
// address and its being shown.
std::vector<Message> earlyPopUpEvents(int popUpId)
{
    // The order here matches kEarlyPopUpCalls entry by entry, which the replay checks compare
    // against.
    return {popUpEvent(popUpId, [](Message& m) { m.mutable_set_command()->set_command("loadFinished"); }),
            popUpEvent(popUpId, [](Message& m) { m.mutable_update_url()->set_url("https://pop.test/"); }),
            popUpEvent(popUpId, [](Message& m) { m.mutable_set_command()->set_command("WindowVisible"); })};
}

const Calls kEarlyPopUpCalls = {"onLoadFinished()", "onWindowPropertyChanged(CurrentURL,https://pop.test/)",
                                "onWindowPropertyChanged(WindowVisibility,WindowVisible)"};

// The host hears of a pop-up only through its opener, after the pop-up's
// page may have loaded: what the pop-up said until the host took it over
// arrives then, in order, before anything later; once it has gone, its id
// holds nothing until the browser announces a pop-up under it again.
TEST_F(DispatchTest, APopUpsEarlyEventsArriveInOrderOnceTheHostTakesItOver)
{
    RecordingHandler opener;
    auto window = makeWindow(opener);
    auto process = webwindowManager_extprocess::Instance()->browserProcess();
    ASSERT_NE(process, nullptr);
    const int popUpId = 1005;

    // Taken over on a host thread once the reader has certainly handled the
    // pop-up's frames (they come before the opener's sentinel) and waits for
    // the next one.
    std::vector<Message> frames = earlyPopUpEvents(popUpId);
    // The pop-up's events precede its announcement in the stream, so they arrive before any host
    // window owns that id.
    frames.push_back(announcement(window->windowId(), popUpId));
    // The opener hears only the announcement; the pop-up's own events are not given to it.
    EXPECT_EQ(roundTrip(*window, opener, frames), Calls{"onWindowCreated(https://pop.test/,1005,1,7)"});
    // All three early events are held for the id.
    EXPECT_EQ(process->heldEventCount(popUpId), 3u);
    RecordingHandler popUp;
    // Constructing with an id takes over the existing pop-up. The held events are replayed to its
    // handler later, so the check waits for the last of them.
    auto taken = std::make_unique<webwindow_extprocess>(popUp, popUpId);
    ASSERT_TRUE(popUp.waitFor(kEarlyPopUpCalls.back())) << "the held events were not replayed";
    EXPECT_EQ(popUp.calls(), kEarlyPopUpCalls);
    EXPECT_EQ(process->heldEventCount(popUpId), 0u);
    // This round trip only serves to flush the stream. The later title goes straight to the pop-up
    // and must come after the three replayed events, each once.
    roundTrip(*window, opener, {popUpEvent(popUpId, [](Message& m) { m.mutable_set_title()->set_title("later"); })});
    Calls expected = kEarlyPopUpCalls;
    expected.push_back("onTitleUpdated(later)");
    EXPECT_EQ(popUp.calls(), expected) << "each event once, the later one after the held ones";

    // Gone: late frames for its id are dropped, not kept for the next window.
    taken->close();
    taken.reset();
    roundTrip(*window, opener,
              {popUpEvent(popUpId, [](Message& m) { m.mutable_set_title()->set_title("straggler"); })});
    // After close and destruction, the straggler for the id is dropped, not held for a future
    // owner.
    EXPECT_EQ(process->heldEventCount(popUpId), 0u);
    // Announced again (the browser reuses pop-up ids): held again.
    frames = {announcement(window->windowId(), popUpId),
              popUpEvent(popUpId, [](Message& m) { m.mutable_set_title()->set_title("second life"); })};
    roundTrip(*window, opener, frames);
    // A fresh announcement under the same id starts holding again: the one title is kept.
    EXPECT_EQ(process->heldEventCount(popUpId), 1u);
    RecordingHandler again;
    taken = std::make_unique<webwindow_extprocess>(again, popUpId);
    ASSERT_TRUE(again.waitFor("onTitleUpdated(second life)"));
    // Only the second life's event is delivered; the straggler from the first life is not among
    // them.
    EXPECT_EQ(again.calls(), Calls{"onTitleUpdated(second life)"});
    taken->close();

    // A host window that has closed holds nothing either.
    RecordingHandler closedHandler;
    auto closedWindow = makeWindow(closedHandler);
    const int closedId = closedWindow->windowId();
    closedWindow->close();
    roundTrip(*window, opener,
              {popUpEvent(closedId, [](Message& m) { m.mutable_set_title()->set_title("after close"); })});
    // Events for a closed host window's id are dropped too, leaving nothing held under it.
    EXPECT_EQ(process->heldEventCount(closedId), 0u);
    window->close();
}

// A report of a window that the host has not asked for (an id outside the
// pop-ups') is dropped, with a log line, not kept for the host's next window:
// that window's creation waits for its own report.
TEST_F(DispatchTest, AReportOfAWindowTheHostDidNotAskForIsDroppedNotHeld)
{
    qxtest::CaptureSink sink("webwindow::process", 0xffffffff);
    // The timeouts are set before the window is made; the WindowCreationTimeout expected below
    // depends on them.
    setTimeouts(15000, 1000, 15000);
    RecordingHandler handler;
    auto window = makeWindow(handler);
    auto process = webwindowManager_extprocess::Instance()->browserProcess();
    // This is the id one past the current window's, which the comment above calls the host's next
    // window.
    const int nextId = window->windowId() + 1;
    Message created = make(nextId);
    auto* p = created.mutable_pop_up_window();
    p->set_window_id(nextId), p->set_url("https://example.test/"), p->set_is_pop_up(false), p->set_window_handle(0);
    // The report reaches no handler, is not held under the id, and leaves a "Dropped a message"
    // line naming it.
    EXPECT_TRUE(roundTrip(*window, handler, {created}).empty());
    EXPECT_EQ(process->heldEventCount(nextId), 0u);
    const auto logged = sink.messages();
    EXPECT_NE(std::find_if(logged.begin(), logged.end(),
                           [&](const std::string& text) {
                               return text.find("Dropped a message for window " + std::to_string(nextId)) !=
                                      std::string::npos;
                           }),
              logged.end());

    // The child creates no more windows: the next creation is not answered.
    window->executeJS("!ignore-new");
    RecordingHandler nextHandler;
    EXPECT_THROW(makeWindow(nextHandler), WindowCreationTimeout);
    window->close();
}

// Taken over from inside the opener's handler as the announcement arrives
// (on the reader): the pop-up's load, which came before the announcement,
// still arrives first.
TEST_F(DispatchTest, APopUpTakenOverFromTheOpenersHandlerGetsItsEarlierEventsFirst)
{
    RecordingHandler opener;
    RecordingHandler popUp;
    auto window = makeWindow(opener);
    const int popUpId = 1006;
    std::unique_ptr<webwindow_extprocess> taken;
    opener.setOnCall([&](const std::string& call) {
        // rfind with position 0 is a starts-with test, so the take-over runs as the announcement
        // is dispatched, for whatever id it carries.
        if (call.rfind("onWindowCreated(", 0) == 0)
            taken = std::make_unique<webwindow_extprocess>(popUp, popUpId);
    });
    std::vector<Message> frames = earlyPopUpEvents(popUpId);
    frames.push_back(announcement(window->windowId(), popUpId));
    // This title follows the announcement in the stream, so it reaches the pop-up only after the
    // held events have been replayed.
    frames.push_back(popUpEvent(popUpId, [](Message& m) { m.mutable_set_title()->set_title("later"); }));
    roundTrip(*window, opener, frames);
    opener.setOnCall(nullptr);
    ASSERT_NE(taken, nullptr);
    Calls expected = kEarlyPopUpCalls;
    expected.push_back("onTitleUpdated(later)");
    EXPECT_EQ(popUp.calls(), expected);
    taken->close();
    window->close();
}

// Held events are bounded per window: the oldest are kept, the rest dropped
// with one log line; events after the take-over all arrive.
TEST_F(DispatchTest, HeldEventsAreBoundedAndTheDropIsLogged)
{
    // Every level on the channel is opened so that the single drop record is captured. It is set
    // to 0 again before the end.
    foundation::log::set_channel_mask("webwindow::functions", 0xffffffff);
    qxtest::CaptureSink sink("webwindow::functions");
    RecordingHandler opener;
    auto window = makeWindow(opener);
    const int popUpId = 1007;
    constexpr int kSent = 300;
    constexpr int kKept = 256;
    std::vector<Message> frames;
    // The 300 titles t0 to t299 go to the pop-up id before any take-over. Only t0 to t255 fit
    // under the limit; the 44 newer ones are dropped.
    for (int i = 0; i < kSent; ++i)
        frames.push_back(
            popUpEvent(popUpId, [i](Message& m) { m.mutable_set_title()->set_title("t" + std::to_string(i)); }));
    roundTrip(*window, opener, frames);
    RecordingHandler popUp;
    auto taken = std::make_unique<webwindow_extprocess>(popUp, popUpId);
    // t255 is the last kept event, so seeing it means the whole replay has arrived.
    ASSERT_TRUE(popUp.waitFor("onTitleUpdated(t" + std::to_string(kKept - 1) + ")"));
    roundTrip(*window, opener, {popUpEvent(popUpId, [](Message& m) { m.mutable_set_title()->set_title("later"); })});
    Calls expected;
    for (int i = 0; i < kKept; ++i)
        expected.push_back("onTitleUpdated(t" + std::to_string(i) + ")");
    expected.push_back("onTitleUpdated(later)");
    EXPECT_EQ(popUp.calls(), expected);
    std::size_t logged = 0;
    for (const auto& record : sink.records())
        if (record.message.find("Holding events for window 1007: more than 256 events") != std::string::npos)
            ++logged;
    // All 44 drops produce exactly one log line, not one per dropped event.
    EXPECT_EQ(logged, 1u);
    foundation::log::set_channel_mask("webwindow::functions", 0);
    taken->close();
    window->close();
}

}  // namespace
