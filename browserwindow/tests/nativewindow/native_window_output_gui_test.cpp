// Native windows under X: screenshots, zoom, PDF, state events and the
// trace of operations.
// (The fixture is in native_window_gui_fixture.h, main in native_window_gui_test.cpp.)

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/sinks.h"

// Last: it brings in X11.
#include "native_window_gui_fixture.h"

using namespace nwtest;

namespace {

// ---------------------------------------------------------------------------
// Screenshots.

GdkPixbuf* pixbufFrom(const std::vector<guchar>& rgb, int w, int h, int stride)
{
    // gdk_pixbuf_new_from_data uses the buffer in place, so the vector's bytes are copied into
    // g_malloc memory, which the destroy callback frees when the pixbuf is finalized.
    guchar* copy = static_cast<guchar*>(g_malloc(rgb.size()));
    std::memcpy(copy, rgb.data(), rgb.size());
    // RGB without alpha, 8 bits per sample. The stride may exceed w × 3, leaving padding at the
    // end of each row.
    return gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, FALSE, 8, w, h, stride, [](guchar* p, gpointer) { g_free(p); }, nullptr);
}

TEST(Screenshot, PlanesOfKnownPixels)
{
    GdkPixbuf* two = pixbufFrom({1, 2, 3, 4, 5, 6}, 2, 1, 6);
    std::string bytes;
    int w = 0, h = 0;
    ASSERT_TRUE(NativeWindowGtk::pixbufToPlanes(two, bytes, w, h));
    // One row of two pixels, (1,2,3) and (4,5,6), comes out as planes: both first samples, then
    // both second samples, then both third samples.
    EXPECT_EQ(bytes, std::string("\x01\x04\x02\x05\x03\x06", 6));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    g_object_unref(two);

    // Two rows with padding at the end of each row; rows come bottom first.
    GdkPixbuf* padded = pixbufFrom({1, 2, 3, 4, 5, 6, 99, 99, 7, 8, 9, 10, 11, 12, 99, 99}, 2, 2, 8);
    ASSERT_TRUE(NativeWindowGtk::pixbufToPlanes(padded, bytes, w, h));
    EXPECT_EQ(bytes, std::string("\x07\x0a\x01\x04\x08\x0b\x02\x05\x09\x0c\x03\x06", 12));
    g_object_unref(padded);

    // A null pixbuf makes the call fail instead of filling the outputs.
    EXPECT_FALSE(NativeWindowGtk::pixbufToPlanes(nullptr, bytes, w, h));
}

TEST_F(NativeWindowGui, ScreenshotOfAWindowWithAKnownColour)
{
    // A user-priority style on the class shot paints the toplevel rgb(10,20,30), so every pixel of
    // the screenshot is known.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window.shot { background: rgb(10,20,30); }", -1, nullptr);
    Made& m = make(700, CefRect(0, 0, 64, 48));
    GtkWidget* top = m.window->getToplevel();
    gtk_style_context_add_class(gtk_widget_get_style_context(top), "shot");
    gtk_style_context_add_provider(gtk_widget_get_style_context(top), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_object_unref(css);
    m.window->goLive(m.browser);
    m.window->getScreenshot();
    // The screenshot arrives through the main loop; the wait allows up to 8 seconds.
    ASSERT_TRUE(pumpUntil([&] { return !m.notifier->first("screenshot:").empty(); }, 8000));
    // The notice gives width x height and the byte count: 64 × 48 × 3 = 9216.
    EXPECT_EQ(m.notifier->first("screenshot:"), "screenshot:64x48:" + std::to_string(64 * 48 * 3));
    std::string bytes = m.notifier->screenshot();
    ASSERT_EQ(bytes.size(), 64u * 48u * 3u);
    // Each plane holds 64 × 48 = 3072 bytes, so pixel i has its samples at i, 3072 + i and 6144 +
    // i. Each pixel with any sample off the colour counts once.
    const size_t plane = 64 * 48;
    size_t wrong = 0;
    for (size_t i = 0; i < plane; ++i) {
        wrong += bytes[i] != 10 || bytes[plane + i] != 20 || bytes[2 * plane + i] != 30;
    }
    EXPECT_EQ(wrong, 0u);
}

// ---------------------------------------------------------------------------
// Zoom.

TEST_F(NativeWindowGui, ZoomPercentReachesTheEngineAndComesBack)
{
    struct Row {
        int percent;
        double level;
        int reported;
    };
    // Each row gives the percent set, the level the engine receives and the percent reported back.
    // 0 and 5 clamp to 20, 1000 clamps to 500, 30 gives -100/30 and 115 gives 1.15.
    const Row rows[] = {{100, 0.0, 100}, {0, -5.0, 20},         {5, -5.0, 20},   {1000, 5.0, 500},
                        {150, 1.5, 150}, {30, -100.0 / 30, 30}, {115, 1.15, 115}};
    // Zoom is honoured here; the later test, whose makeLive call lacks the extra arguments, shows
    // zoom ignored.
    Made& m = makeLive(800, CefRect(0, 0, 100, 100), "Standard", TopLeft, 1.0, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.percent);
        // Cleared for each row, so last and first see only this row's notices.
        m.notifier->clear();
        m.window->setZoomLevel(row.percent);
        EXPECT_DOUBLE_EQ(m.browser->host()->zoom_, row.level);
        EXPECT_EQ(m.notifier->last("zoom:"), "zoom:" + std::to_string(row.reported));
        EXPECT_EQ(m.window->getZoomLevel(), row.reported);
        // The page is told the same reported percent through a script call.
        EXPECT_TRUE(m.browser->has("js:cefclient.handleZoomlevel('" + std::to_string(row.reported) + "')"));
    }
}

TEST_F(NativeWindowGui, ZoomFromAnotherThreadTakesEffectOnTheUiThread)
{
    Made& m = makeLive(810, CefRect(0, 0, 100, 100), "Standard", TopLeft, 1.0, true);
    // The lambda holds its own reference, so the window outlives the thread.
    scoped_refptr<TestWindow> window = m.window;
    // The call returns on the other thread before any pumping; the zoom then takes effect from the
    // main loop, and 250 becomes level 2.5.
    std::thread([window] { window->setZoomLevel(250); }).join();
    ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("zoom:250"); }));
    EXPECT_DOUBLE_EQ(m.browser->host()->zoom_, 2.5);
}

TEST_F(NativeWindowGui, ZoomIsIgnoredWithoutZoomEnabled)
{
    Made& m = makeLive(820, CefRect(0, 0, 100, 100));
    m.window->setZoomLevel(200);
    EXPECT_DOUBLE_EQ(m.browser->host()->zoom_, 0.0);
    // Neither the engine level nor the notifier sees a zoom change.
    EXPECT_TRUE(m.notifier->first("zoom:").empty());
}

// ---------------------------------------------------------------------------
// PDF.

TEST_F(NativeWindowGui, PdfPageIsTheBrowserAreaInMicrometres)
{
    Made& m = makeLive(900, CefRect(0, 0, 800, 600));
    m.window->printToPDF("/tmp/nw-page.pdf");
    // The page is 800 × 25400 / 96 by 600 × 25400 / 96 micrometres, recorded with margin type 1
    // and backgrounds on.
    EXPECT_TRUE(m.browser->has("pdf:" + std::to_string(800 * 25400 / 96) + "x" + std::to_string(600 * 25400 / 96) +
                               ":/tmp/nw-page.pdf:margin1:bg1"));
}

TEST_F(NativeWindowGui, PdfOfAWindowWithoutSizeIsRetriedThenReportedFailed)
{
    // The window has zero size, so printing has no page size to use yet.
    Made& m = make(910, CefRect(0, 0, 0, 0), "Standard", TopLeft, 0, 1.0, false, false);
    m.window->goLive(m.browser);
    m.window->printToPDF("/tmp/nw-nosize.pdf");
    // Right after the call no failure is reported yet, because a retry is pending.
    EXPECT_FALSE(m.notifier->has("pdf:failed"));
    // The wait covers every retry at its delay plus 5 seconds; in the end no PDF request has
    // reached the browser.
    ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("pdf:failed"); },
                          NativeWindow::kPdfRetryLimit * NativeWindow::kPdfRetryDelayMs + 5000));
    EXPECT_FALSE(m.browser->hasPrefix("pdf:"));
}

TEST_F(NativeWindowGui, PdfRetriesStopWhenTheWindowCloses)
{
    Made& m = make(920, CefRect(0, 0, 0, 0), "Standard", TopLeft, 0, 1.0, false, false);
    m.window->goLive(m.browser);
    m.window->printToPDF("/tmp/nw-closing.pdf");
    // Closing ends the retries early, so the failure arrives well within the full retry span.
    m.window->closeBrowser();
    ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("pdf:failed"); }, 2000));
    EXPECT_FALSE(m.browser->hasPrefix("pdf:"));
}

// ---------------------------------------------------------------------------
// Events.

TEST_F(NativeWindowGui, StateWordsAreReportedOnceAndRunTheirHooks)
{
    Made& m = makeLive(1000, CefRect(0, 0, 100, 100));
    m.browser->clear();
    m.notifier->clear();
    // A repeated word is sent once, the empty word is sent as well, and hiding adds WindowHidden.
    m.window->sendWindowStateEvent("WindowMinimized");
    m.window->sendWindowStateEvent("WindowMinimized");
    m.window->sendWindowStateEvent("");
    m.window->setVisible(false);
    ASSERT_TRUE(pumpUntil([&] { return m.notifier->has("state:WindowHidden"); }));
    EXPECT_EQ(m.notifier->count("state:WindowMinimized"), 1);
    // A change without a word is reported as the empty word.
    EXPECT_EQ(m.notifier->count("state:"), 1);
    std::vector<std::string> calls = m.browser->calls();
    // The page sees each state in order, and hiding also runs the visibility hook.
    EXPECT_EQ(calls, (std::vector<std::string>{"js:cefclient.handleWindowState('WindowMinimized')",
                                               "js:cefclient.handleWindowState('')",
                                               "js:cefclient.handleWindowState('WindowHidden')",
                                               "js:cefclient.handleWindowVisibility('WindowHidden')"}));
}

// The window manager's state events as the window's signal handler gets them.
TEST_F(NativeWindowGui, StickyOrAboveAloneSendsTheEmptyStateWord)
{
    Made& m = makeLive(1005, CefRect(0, 0, 100, 100));
    // Builds a window-state event for the toplevel and emits it to the widget's signal handlers as
    // the toolkit would. The window is referenced because gdk_event_free drops one reference.
    auto emitState = [&](unsigned changed, unsigned state) {
        GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
        event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(m.window->getToplevel())));
        event->window_state.changed_mask = static_cast<GdkWindowState>(changed);
        event->window_state.new_window_state = static_cast<GdkWindowState>(state);
        gboolean handled = FALSE;
        g_signal_emit_by_name(m.window->getToplevel(), "window-state-event", event, &handled);
        gdk_event_free(event);
    };
    // An Other change must leave the window's recorded state as it was.
    const NativeWindowGtk::ToolkitWindowState before = m.window->getWindowState();
    m.notifier->clear();
    m.browser->clear();
    emitState(GDK_WINDOW_STATE_STICKY, GDK_WINDOW_STATE_STICKY);
    EXPECT_EQ(m.notifier->count("state:"), 1);
    EXPECT_TRUE(m.browser->has("js:cefclient.handleWindowState('')"));
    EXPECT_EQ(m.window->getWindowState(), before);
    // The same again is no news; focus alone is no state change.
    emitState(GDK_WINDOW_STATE_ABOVE, GDK_WINDOW_STATE_ABOVE | GDK_WINDOW_STATE_STICKY);
    emitState(GDK_WINDOW_STATE_FOCUSED, GDK_WINDOW_STATE_FOCUSED);
    // The count stays at one after both events, and no restore is reported for them.
    EXPECT_EQ(m.notifier->count("state:"), 1);
    EXPECT_EQ(m.notifier->count("state:WindowRestored"), 0);
}

TEST_F(NativeWindowGui, TitleAndAlwaysOnTop)
{
    Made& m = makeLive(1010, CefRect(0, 0, 100, 100));
    // The double's document has no origin the window trusts: the title is
    // shown, not written into it.
    m.window->setTitle("");
    // No title command reaches the page and the handler's title stays empty, yet the notifier
    // still gets the title notice.
    EXPECT_FALSE(m.browser->has("ClientRenderer.SetTitle(NoTitle)"));
    EXPECT_EQ(m.window->getHandler()->windowTitle(), "");
    EXPECT_TRUE(m.notifier->has("title:"));
    m.window->setTitlePerPlatform("Shown");
    // setTitlePerPlatform writes the toplevel's title directly.
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(m.window->getToplevel())), "Shown");
    EXPECT_TRUE(m.notifier->has("title:Shown"));

    // Always-on-top goes to the page as a window-state message and to the notifier as a notice.
    m.window->setWindowOnTop(true);
    EXPECT_TRUE(m.browser->has("Browser.WindowState(windowOnTop,true)"));
    EXPECT_TRUE(m.notifier->has("onTop:1"));
    // Disabling sends windowActivate false, marks the handler as disabled and makes the toplevel
    // insensitive.
    m.window->disableWindow(true);
    EXPECT_TRUE(m.browser->has("Browser.WindowState(windowActivate,false)"));
    EXPECT_TRUE(m.window->getHandler()->windowDisabled());
    EXPECT_FALSE(gtk_widget_get_sensitive(m.window->getToplevel()));
}

// ---------------------------------------------------------------------------
// Trace scope.

TEST_F(NativeWindowGui, OperationsAreTracedOnTheFunctionsChannel)
{
    Made& m = makeLive(1100, CefRect(0, 0, 100, 100));
    // The sink may be called off this thread, so the records are guarded by a mutex.
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::string>> records;
    foundation::log::sink_handle sink =
        foundation::log::add_callback_sink([&](const foundation::log::diagnostic_record& r) {
            if (r.channel != "veskarwindow::functions")
                return;
            std::lock_guard<std::mutex> lock(mutex);
            records.emplace_back(r.severity, r.message);
        });
    // Mask 96 is 32 | 64, the two severities the call logs. The two records are the same
    // signature, at 32 and then at 64.
    foundation::log::set_channel_mask("veskarwindow::functions", 96);
    m.window->setZoomLevel(120);  // zoom is off: only the trace remains
    // The mask is reset and the sink removed before the records are read, so nothing is added
    // while the assertions run.
    foundation::log::set_channel_mask("veskarwindow::functions", 0);
    foundation::log::remove_sink(sink);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], std::make_pair(32u, std::string("void NativeWindow::setZoomLevel(int)")));
    EXPECT_EQ(records[1], std::make_pair(64u, std::string("void NativeWindow::setZoomLevel(int)")));
}

}  // namespace
