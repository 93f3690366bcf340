// The reference side of host_bench's executeJS round trip: a bare WebKitGTK
// program that loads URL in a top-level window and, for every line "run N" on
// standard input, evaluates SCRIPT N times one after another and prints
//   times T1 ... TN     ns from the evaluate call to its result, one per run
// It says "ready" once the page has loaded, "error TEXT" when something
// fails, and ends at "quit" or at the end of its input. It draws the way the
// engine layer draws (no compositing, no DMA-BUF renderer, no hardware
// acceleration).
//
//   evaluate_bare URL SCRIPT

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "bare_engine.h"
#include "startup_clock.h"

namespace {

using startup_bench::iterateUntil;
using startup_bench::nowNs;
using startup_bench::report;

struct Evaluation {
    bool done = false;
    long long doneAt = 0;
    std::string result;
};

void onEvaluated(GObject* view, GAsyncResult* res, gpointer data)
{
    Evaluation* e = static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
    if (value != nullptr) {
        char* text = jsc_value_to_string(value);
        e->result = text != nullptr ? text : "";
        g_free(text);
        g_object_unref(value);
    } else {
        e->result = std::string("failed: ") + (error != nullptr ? error->message : "?");
        g_clear_error(&error);
    }
    e->doneAt = nowNs();
    e->done = true;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_FINISHED)
        *static_cast<bool*>(data) = true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL SCRIPT\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::string script = argv[2];
    if (!startup_bench::initBareEngine(&argc, &argv)) {
        report("error no display");
        return 1;
    }

    const startup_bench::BareView made = startup_bench::makeBareView();
    GtkWidget* window = made.window;
    GtkWidget* view = made.view;
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &loaded);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    if (!iterateUntil([&] { return loaded; }, 60)) {
        report("error the page did not load");
        return 1;
    }
    g_signal_handlers_disconnect_by_data(view, &loaded);
    report("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string word;
        int count = 0;
        words >> word;
        if (word == "quit")
            break;
        if (word != "run" || !(words >> count) || count < 1) {
            report("error unknown request: " + line);
            continue;
        }
        // What piled up while the program waited for its input.
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        std::string times = "times";
        for (int i = 0; i < count; ++i) {
            Evaluation e;
            const long long start = nowNs();
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr,
                                                onEvaluated, &e);
            if (!iterateUntil([&] { return e.done; }, 10)) {
                report("error no result within 10 s");
                return 1;
            }
            if (i == 0 && e.result.rfind("failed: ", 0) == 0) {
                report("error " + e.result);
                return 1;
            }
            times += " " + std::to_string(e.doneAt - start);
        }
        report(times);
    }
    gtk_widget_destroy(window);
    return 0;
}
