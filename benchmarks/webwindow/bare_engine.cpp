/*
 * Prepares WebKitGTK to draw on X11 without compositing, DMA-BUF or hardware acceleration, builds
 * a window holding one view, and runs the default main loop under a time limit, which onTimeout
 * enforces by raising a flag.
 */
#include "bare_engine.h"

namespace startup_bench {

namespace {

// Returning G_SOURCE_REMOVE makes the timer fire once.
gboolean onTimeout(gpointer data)
{
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

bool initBareEngine(int* argc, char*** argv)
{
    // FALSE keeps any value already set in the environment.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    gdk_set_allowed_backends("x11");
    return gtk_init_check(argc, argv);
}

BareView makeBareView()
{
    BareView made;
    made.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(made.window), 400, 300);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    made.view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(made.window), made.view);
    return made;
}

bool iterateUntil(const std::function<bool()>& done, unsigned seconds)
{
    bool timedOut = false;
    const guint timer = g_timeout_add_seconds(seconds, onTimeout, &timedOut);
    while (!done() && !timedOut)
        g_main_context_iteration(nullptr, TRUE);
    // A fired timer has already removed itself, so only a pending one is removed here.
    if (!timedOut)
        g_source_remove(timer);
    // Checks done again, so a condition met in the last iteration counts even after a timeout.
    return done();
}

}  // namespace startup_bench
