// Helpers shared by the engine tests that open real browsers.
#ifndef CEFENGINE_TESTS_GTK_TEST_WINDOW_H_
#define CEFENGINE_TESTS_GTK_TEST_WINDOW_H_

#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <string>

namespace cefengine_test {

// A data: URL holding |html|.
inline std::string DataUrl(const std::string& html) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size());
  std::string url = std::string("data:text/html;base64,") + b64;
  g_free(b64);
  return url;
}

// A shown top-level window with a box, the usual parent of a browser.
struct TestWindow {
  TestWindow() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_widget_realize(box);
    // Closing a browser may close its window (as CEF does).
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<TestWindow*>(self)->window = nullptr;
                     }),
                     this);
  }
  ~TestWindow() {
    if (window)
      gtk_widget_destroy(window);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  unsigned long xid() const { return gdk_x11_window_get_xid(gtk_widget_get_window(window)); }
  GtkWidget* window;
  GtkWidget* box;
};

}  // namespace cefengine_test

#endif  // CEFENGINE_TESTS_GTK_TEST_WINDOW_H_
