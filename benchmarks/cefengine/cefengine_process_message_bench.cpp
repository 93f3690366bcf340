// Round trip of a process message browser -> renderer -> browser: the test
// application module answers "ping" with "pong". Prints median and p99 over
// 1000 sequential round trips. Run under X (xvfb-run -a).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_engine_layer.h"
#include "qxtest/glib_loop.h"

namespace {

// Counts pong replies and notes the renderer's browser-created message; every received message is
// reported as handled by returning true.
class Client : public CefClient, public CefLifeSpanHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { closed = true; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage> message) override
    {
        std::string name = message->GetName().ToString();
        if (name == "pong")
            ++pongs;
        else if (name == "browser-created")
            ready = true;
        return true;
    }
    CefRefPtr<CefBrowser> browser;
    bool closed = false;
    bool ready = false;
    int pongs = 0;
    IMPLEMENT_REFCOUNTING(Client);
};

}  // namespace

int main(int argc, char** argv)
{
    CefMainArgs main_args(argc, argv);
    // Registers the renderer-side test application before CefInitialize, so that the renderer can
    // answer ping with pong and announce browser-created.
    CefEngineSetRendererApp(QX_RENDERER_TEST_APP, "QxRendererTestApp");
    CefSettings settings;
    if (!CefInitialize(main_args, settings, nullptr, nullptr))
        return 1;
    CefRefPtr<Client> client = new Client();
    CefWindowInfo info;
    CefBrowserSettings browser_settings;
    CefBrowserHost::CreateBrowser(info, client.get(), "data:text/html,<p>bench</p>", browser_settings, nullptr);
    // Sending needs both the browser from OnAfterCreated and the renderer's browser-created
    // message; the wait lasts up to 20 seconds.
    if (!qxtest::pumpUntil([&] { return client->browser && client->ready; }, std::chrono::milliseconds(20000))) {
        fprintf(stderr, "the page did not come up\n");
        return 1;
    }
    const int kWarmup = 50;
    const int kRounds = 1000;
    std::vector<double> micros;
    // The first 50 round trips warm up and are not recorded; the next 1000 are timed, with one
    // message in flight at a time.
    for (int i = 0; i < kWarmup + kRounds; ++i) {
        // The loop below waits for the pong count to move past this value.
        int before = client->pongs;
        auto start = std::chrono::steady_clock::now();
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ping");
        m->GetArgumentList()->SetInt(0, i);
        m->GetArgumentList()->SetString(1, "payload");
        client->browser->SendProcessMessage(PID_RENDERER, m);
        // A blocking iteration of the default context returns after a source dispatches, so the
        // count is checked again after each event.
        while (client->pongs == before)
            g_main_context_iteration(g_main_context_default(), TRUE);
        auto end = std::chrono::steady_clock::now();
        if (i >= kWarmup)
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // With 1000 sorted samples, the median is the element at index 500 and p99 the element at
    // index 990.
    printf(
        "process message round trip over %d: median %.1f us, p99 %.1f us, "
        "min %.1f us, max %.1f us\n",
        kRounds, micros[micros.size() / 2], micros[static_cast<size_t>(micros.size() * 0.99)], micros.front(),
        micros.back());
    client->browser->GetHost()->CloseBrowser(true);
    qxtest::pumpUntil([&] { return client->closed; }, std::chrono::milliseconds(10000));
    // Releases this reference to the client before CefShutdown.
    client = nullptr;
    CefShutdown();
    return 0;
}
