// The fixture of the native window GUI tests: windows made the way the
// executable makes them, with a recording notifier and browser double.
#pragma once

#include <deque>
#include <string>

#include "include/cef_app.h"
// Last: it brings in X11.
#include "native_window_test_support.h"

namespace nwtest {

class NativeWindowGui : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto& w : windows_) {
            if (w.window->getToplevel())
                gtk_widget_destroy(w.window->getToplevel());
        }
        pumpPending();
        windows_.clear();
        pumpPending();
        // Later tests start with the update clock at rest.
        NativeWindow::windowUpdatePerformed();
    }

    struct Made {
        scoped_refptr<TestWindow> window;
        CefRefPtr<RecordingNotifier> notifier;
        CefRefPtr<FakeBrowser> browser;
    };

    // A window made the way the executable makes one, not yet loaded.
    Made& make(int id, const CefRect& rect, const std::string& type = "Standard", _windowOrigin origin = TopLeft,
               int parentId = 0, double scale = 1.0, bool zoom = false, bool visible = true)
    {
        Made m;
        m.notifier = new RecordingNotifier();
        m.browser = new FakeBrowser();
        m.window = new TestWindow(id, m.notifier.get(), parentId);
        m.window->setOrigin(origin);
        m.window->setDisplayScaleFactor(scale);
        m.window->newWindow("about:blank", rect, visible, type, "", zoom);
        EXPECT_TRUE(waitForWindowChanges());
        windows_.push_back(m);
        return windows_.back();
    }

    // Made, browser attached, first load started, shown and configured.
    Made& makeLive(int id, const CefRect& rect, const std::string& type = "Standard", _windowOrigin origin = TopLeft,
                   double scale = 1.0, bool zoom = false)
    {
        Made& m = make(id, rect, type, origin, 0, scale, zoom);
        m.window->goLive(m.browser);
        EXPECT_TRUE(pumpUntil([&] { return m.notifier->has("state:WindowVisible"); }));
        EXPECT_TRUE(waitForWindowChanges());
        settle(m);
        return m;
    }

    // Waits until the window's configure events have settled.
    void settle(Made& m)
    {
        EXPECT_TRUE(pumpUntil([&] {
            pumpPending();
            return !m.window->isResizeInProgress() && !m.window->isMovePending();
        }));
        // Settled, and no configure event is still on its way.
        XSync(xdisplay(), False);
        pumpPending();
        EXPECT_TRUE(pumpUntil([&] { return !m.window->isResizeInProgress(); }));
    }

    std::deque<Made> windows_;  // references stay valid as windows are added
};

// A placement case of the geometry tests.
struct GeometryRow {
    const char* name;
    _windowOrigin origin;
    double scale;
    CefRect host;
};

}  // namespace nwtest
