/*
 * Gives GTK tests a shown top-level window with a vertical box to embed a browser in, and feeds
 * synthetic mouse and key events to widgets. TestWindow clears its window pointer when the window
 * is destroyed, so its destructor destroys only a window that still exists. DataUrl lets a test
 * load HTML without writing a file.
 */
#include "qxtest/gtk_test_window.h"

#include <gdk/gdkx.h>
#include <glib.h>

namespace qxtest {

// g_base64_encode allocates, so the text is copied into url before g_free. The base64 form needs
// no escaping of the HTML.
std::string DataUrl(const std::string& html)
{
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size());
    std::string url = std::string("data:text/html;base64,") + b64;
    g_free(b64);
    return url;
}

TestWindow::TestWindow()
{
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    // Showing and realizing here give the widgets their GDK windows before any main loop runs,
    // which xid() and the event helpers rely on.
    gtk_widget_realize(box);
    // Closing a browser may close its window (as CEF does).
    g_signal_connect(window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<TestWindow*>(self)->window = nullptr; }),
                     this);
}

TestWindow::~TestWindow()
{
    if (window)
        gtk_widget_destroy(window);
}

// Needs a live window; once the destroy signal has fired, window is null.
unsigned long TestWindow::xid() const
{
    return gdk_x11_window_get_xid(gtk_widget_get_window(window));
}

// Hands a press and then a release straight to widget through gtk_widget_event, marked as sent
// events, instead of going through the X server. x and y are in the coordinates of the widget's
// GDK window. gdk_event_free drops the window reference taken by g_object_ref.
void Click(GtkWidget* widget, int x, int y, guint button)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* ev = gdk_event_new(type);
        ev->button.window = GDK_WINDOW(g_object_ref(window));
        ev->button.send_event = TRUE;
        ev->button.time = GDK_CURRENT_TIME;
        ev->button.x = x;
        ev->button.y = y;
        ev->button.button = button;
        gdk_event_set_device(ev, gdk_seat_get_pointer(seat));
        gtk_widget_event(widget, ev);
        gdk_event_free(ev);
    }
}

void PressKey(GtkWidget* widget, guint keyval)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    guint16 code = 0;
    // The hardware keycode comes from the first keymap entry for keyval and stays 0 when there is
    // none.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
        code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* ev = gdk_event_new(type);
        ev->key.window = GDK_WINDOW(g_object_ref(window));
        ev->key.send_event = TRUE;
        // Distinct times, as real key events have.
        static guint32 clock = 1000;
        ev->key.time = ++clock;
        ev->key.keyval = keyval;
        ev->key.hardware_keycode = code;
        gdk_event_set_device(ev, gdk_seat_get_keyboard(seat));
        // Unlike Click, this goes through gtk_main_do_event, so GTK dispatches the key as it would
        // a real event through the window it names, not to widget directly.
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    }
}

}  // namespace qxtest
