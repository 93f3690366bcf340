// The reference side of script_memory_bench: a bare WebKitGTK program that
// loads URL in a top-level window and, for every line "run N" on standard
// input, evaluates the next N scripts of script_memory_scripts.h (BYTES long)
// one after another and prints
//   rss KB     the resident size of its web process afterwards
// It says "ready" once the page has loaded, "error TEXT" when something
// fails, and ends at "quit" or at the end of its input.
//
//   script_memory_bare URL BYTES

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "bare_engine.h"
#include "qxtest/process_tree.h"
#include "script_memory_scripts.h"
#include "startup_clock.h"

namespace {

using startup_bench::iterateUntil;
using startup_bench::report;

struct Evaluation {
    bool done = false;
    bool failed = false;
};

void onEvaluated(GObject* view, GAsyncResult* res, gpointer data)
{
    Evaluation* e = static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
    if (value != nullptr)
        g_object_unref(value);
    e->failed = value == nullptr;
    g_clear_error(&error);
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
        std::fprintf(stderr, "usage: %s URL BYTES\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const int bytes = std::stoi(argv[2]);
    if (!startup_bench::initBareEngine(&argc, &argv)) {
        report("error no display");
        return 1;
    }
    const startup_bench::BareView made = startup_bench::makeBareView();
    bool loaded = false;
    g_signal_connect(made.view, "load-changed", G_CALLBACK(onLoadChanged), &loaded);
    gtk_widget_show_all(made.window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(made.view), url.c_str());
    if (!iterateUntil([&] { return loaded; }, 60)) {
        report("error the page did not load");
        return 1;
    }
    g_signal_handlers_disconnect_by_data(made.view, &loaded);
    const int webProcess = qxtest::childNamed(getpid(), "WebKitWebProces");
    report(webProcess != 0 ? "ready" : "error no web process");

    long next = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string word;
        long count = 0;
        words >> word;
        if (word == "quit")
            break;
        if (word != "run" || !(words >> count) || count < 0) {
            report("error unknown request: " + line);
            continue;
        }
        for (long i = 0; i < count; ++i) {
            const std::string script = script_memory::distinctScript(next++, bytes);
            Evaluation e;
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(made.view), script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                                onEvaluated, &e);
            if (!iterateUntil([&] { return e.done; }, 10) || e.failed) {
                report("error no result");
                return 1;
            }
        }
        report("rss " + std::to_string(qxtest::rssKb(webProcess)));
    }
    gtk_widget_destroy(made.window);
    return 0;
}
