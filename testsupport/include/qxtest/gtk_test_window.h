#pragma once

// A window for the tests that open real browsers in GTK, and what they send
// to its widgets. Callers link GTK (qxtestsupport_gtk).

#include <gtk/gtk.h>

#include <string>

namespace qxtest {

// A data: URL holding |html|.
std::string DataUrl(const std::string& html);

// A shown top-level window with a box, the usual parent of a browser.
struct TestWindow {
    TestWindow();
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    unsigned long xid() const;
    GtkWidget* window;
    GtkWidget* box;
};

// Sends a synthetic mouse click (press and release) of |button| to the widget
// at x, y.
void Click(GtkWidget* widget, int x, int y, guint button = 1);

// Sends a synthetic key press and release of |keyval| to the focused widget
// of |widget|'s window, as the keyboard would.
void PressKey(GtkWidget* widget, guint keyval);

}  // namespace qxtest
