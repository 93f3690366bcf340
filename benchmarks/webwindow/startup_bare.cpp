// The reference side of the start-up benchmark: a bare WebKitGTK program
// that opens URL in VIEWS views, each in a top-level window of its own, one
// after another. Same output as startup_host (open, loaded, pause, error).
// It draws the way the engine layer draws (no compositing, no DMA-BUF
// renderer, no hardware acceleration), so that both sides pay for the same
// rendering path.
//
//   startup_bare URL VIEWS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bare_engine.h"
#include "startup_clock.h"

namespace {

using startup_bench::nowNs;
using startup_bench::report;

struct Load {
    long long loadedAt = 0;
    bool failed = false;
};

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    Load* load = static_cast<Load*>(data);
    if (event == WEBKIT_LOAD_FINISHED && load->loadedAt == 0)
        load->loadedAt = nowNs();
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data)
{
    static_cast<Load*>(data)->failed = true;
    return FALSE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL VIEWS\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const int count = std::atoi(argv[2]);
    if (count < 1 || !startup_bench::initBareEngine(&argc, &argv)) {
        report("error no display or bad view count");
        return 1;
    }

    for (int i = 0; i < count; ++i) {
        report("open " + std::to_string(i + 1) + " " + std::to_string(nowNs()));
        const startup_bench::BareView made = startup_bench::makeBareView();
        gtk_window_move(GTK_WINDOW(made.window), 40 + 30 * i, 40 + 20 * i);
        Load load;
        g_signal_connect(made.view, "load-changed", G_CALLBACK(onLoadChanged), &load);
        g_signal_connect(made.view, "load-failed", G_CALLBACK(onLoadFailed), &load);
        gtk_widget_show_all(made.window);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(made.view), url.c_str());
        startup_bench::iterateUntil([&] { return load.loadedAt != 0 || load.failed; }, 60);
        g_signal_handlers_disconnect_by_data(made.view, &load);
        if (load.loadedAt == 0) {
            report("error view " + std::to_string(i + 1) + " did not load");
            return 1;
        }
        report("loaded " + std::to_string(i + 1) + " " + std::to_string(load.loadedAt));
        if (i == 0 || i == count - 1) {
            // Let the views finish their first paint before memory is read.
            while (g_main_context_pending(nullptr))
                g_main_context_iteration(nullptr, FALSE);
            report("pause " + std::to_string(i + 1));
            std::string line;
            std::getline(std::cin, line);
        }
    }
    return 0;
}
