// Time from CefBrowserHost::CreateBrowser to OnLoadEnd of a small local page
// (a file: URL), over many runs; prints median, p90, p99, min and max in ms.
// The first run (web process start) is reported separately.

#include <glib.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_engine_layer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Receives the browser's lifetime and load callbacks for one run; main polls loaded, failed and
// closed, and reads start and end once the load is over.
class BenchClient : public CefClient, public CefLifeSpanHandler, public CefLoadHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    // Keeps the browser so that main can close it after the load.
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override
    {
        browser = nullptr;
        closed = true;
    }
    void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, TransitionType) override
    {
        // Only the first OnLoadStart is kept, so a later start cannot move the commit time.
        if (!started) {
            started = true;
            start = Clock::now();
        }
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) override
    {
        // Subframe loads and any later main-frame load are ignored, so end is the first main-frame
        // OnLoadEnd.
        if (frame->IsMain() && !loaded) {
            loaded = true;
            end = Clock::now();
        }
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code, const CefString&,
                     const CefString& url) override
    {
        fprintf(stderr, "load error %d for %s\n", code, url.ToString().c_str());
        // Setting failed ends the wait in main, which then exits with status 1.
        failed = true;
    }
    CefRefPtr<CefBrowser> browser;
    bool loaded = false, closed = false, failed = false, started = false;
    Clock::time_point start, end;
    IMPLEMENT_REFCOUNTING(BenchClient);
};

// Runs the default GLib context without blocking until pred holds, returning false once the
// deadline has passed and true otherwise. Between iterations it sleeps 200 microseconds only while
// pred still fails, so a predicate met by the last iteration returns without that pause.
bool RunUntil(const std::function<bool()>& pred, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (Clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!pred())
            g_usleep(200);
    }
    return true;
}

// Takes v by value, so sorting leaves the caller's series untouched. It picks the element at the
// rounded index p*(n-1); for example, 100 samples at p=0.9 give 89.1, which rounds to index 89.
double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t idx = static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
    // Clamps the index to the last element.
    return v[std::min(idx, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv)
{
    CefMainArgs args(argc, argv);
    // --no-extension: measure the engine alone (no renderer side).
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-extension")
            CefEngineSetWebExtensionDirectory("/nonexistent-cefengine-bench");
    }
    CefSettings settings;
    settings.log_severity = LOGSEVERITY_ERROR;
    if (!CefInitialize(args, settings, nullptr, nullptr))
        return 1;
    // The runs switch is read from CEF's global command line after CefInitialize. Any value below
    // 2 becomes 2, including a non-number, which atoi turns into 0.
    int runs = 100;
    CefRefPtr<CefCommandLine> cl = CefCommandLine::GetGlobalCommandLine();
    if (cl->HasSwitch("runs"))
        runs = std::max(2, atoi(cl->GetSwitchValue("runs").ToString().c_str()));

    std::string path = std::string(g_get_tmp_dir()) + "/cefengine-bench-page.html";
    {
        std::ofstream f(path);
        f << "<!doctype html><html><head><title>bench</title></head><body>";
        for (int i = 0; i < 50; ++i)
            f << "<p>Paragraph " << i << " of a small local page.</p>";
        f << "</body></html>";
    }
    // Turns the absolute path into a file: URI; the GLib-allocated string is copied into url and
    // then freed.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string url = uri;
    g_free(uri);

    std::vector<double> times, commits;
    double first = 0;
    // Makes runs+1 loads. The first, which also starts the web process, goes to first; the rest
    // feed times and commits.
    for (int i = 0; i < runs + 1; ++i) {
        CefRefPtr<BenchClient> client = new BenchClient();
        CefWindowInfo info;
        info.SetAsChild(0, CefRect(0, 0, 800, 600));
        CefBrowserSettings bs;
        // Taken just before CreateBrowser, so every figure includes the creation of the browser.
        auto start = Clock::now();
        CefBrowserHost::CreateBrowser(info, client.get(), url, bs, nullptr);
        // A run counts only if the main frame finished within 30 seconds with no load error.
        if (!RunUntil([&] { return client->loaded || client->failed; }, 30000) || client->failed) {
            fprintf(stderr, "run %d did not load\n", i);
            return 1;
        }
        double ms = std::chrono::duration<double, std::milli>(client->end - start).count();
        if (i == 0)
            first = ms;
        else {
            times.push_back(ms);
            commits.push_back(std::chrono::duration<double, std::milli>(client->start - start).count());
        }
        // Force-closes the browser and waits up to 10 seconds for OnBeforeClose, so that
        // consecutive runs do not overlap.
        client->browser->GetHost()->CloseBrowser(true);
        RunUntil([&] { return client->closed; }, 10000);
    }
    printf("CreateBrowser -> OnLoadEnd, small file: page, %d runs (after a first run of %.1f ms)\n", runs, first);
    printf("  median %.2f ms  p90 %.2f ms  p99 %.2f ms  min %.2f ms  max %.2f ms\n", Percentile(times, 0.5),
           Percentile(times, 0.9), Percentile(times, 0.99), *std::min_element(times.begin(), times.end()),
           *std::max_element(times.begin(), times.end()));
    printf("  of which CreateBrowser -> OnLoadStart (commit): median %.2f ms  p99 %.2f ms\n", Percentile(commits, 0.5),
           Percentile(commits, 0.99));
    // Removes the temporary page before shutdown.
    remove(path.c_str());
    CefShutdown();
    return 0;
}
