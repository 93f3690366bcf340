// Custom scheme handlers serving in small chunks (run under xvfb-run;
// the program's main is in requests_gui_main.cpp).

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "include/cef_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/requests_test_client.h"

namespace {

using namespace requests_test;

// Serves a fixed HTML body to the engine in pieces of at most 7 bytes. Reads alternate between
// answering at once and answering later through the callback. It can refuse the request, or stall
// for good after its first piece. Each read and each cancel is counted in atomics that the caller
// owns.
class ChunkHandler : public CefResourceHandler {
public:
    // The reads and cancels counters are not owned by the handler and must outlive it; stall
    // defaults to false, so existing callers get a body that always completes.
    ChunkHandler(std::string body, bool refuse, std::atomic<int>* reads, std::atomic<int>* cancels, bool stall = false)
        : body_(std::move(body)), refuse_(refuse), stall_(stall), reads_(reads), cancels_(cancels)
    {}
    // Returning false refuses the request; the test below expects that to end the load as
    // ERR_ABORTED and to reach Cancel once.
    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override
    {
        EXPECT_TRUE(CefCurrentlyOn(TID_IO));
        if (refuse_)
            return false;
        // Headers become available later, from another task.
        CefPostTask(TID_IO, base::Bind([](CefRefPtr<CefCallback> c) { c->Continue(); }, callback));
        // Returning true while Continue is only posted means the engine asks for headers after
        // that later IO task has run, not from inside this call.
        return true;
    }
    // A length of -1 leaves the size unknown, so the engine keeps calling ReadResponse until it
    // returns false.
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString& redirect) override
    {
        response->SetStatus(200);
        response->SetMimeType("text/html");
        length = -1;
    }
    // The parity test uses the shared reads counter, so several handlers from one factory
    // interleave. Trace for one handler: read 1 serves bytes 0–6; read 2 is even, so it defers and
    // sets pending_; read 3 serves 7–13; read 4 defers again. A 366-byte page (see ChunkFactory)
    // needs 53 pieces, which comes to roughly 105 calls.
    bool ReadResponse(void* out, int to_read, int& read, CefRefPtr<CefCallback> callback) override
    {
        EXPECT_TRUE(CefCurrentlyOn(TID_IO));
        ++*reads_;
        read = 0;
        // At the end of the body, returning false with read 0 finishes the response.
        if (offset_ >= body_.size())
            return false;
        // A stalled body: after the first chunk no more data ever comes.
        if (stall_ && offset_ > 0) {
            // Keeping the callback holds the request open without ever calling Continue on it, so
            // only the engine's Cancel ends it.
            held_ = callback;
            return true;
        }
        // Every other read answers later through the callback.
        if (!pending_ && (*reads_ % 2) == 0) {
            // pending_ makes the call that follows a deferral serve data even when the shared
            // counter is even again, for example because another handler read in between. Without
            // it, a read could defer forever.
            pending_ = true;
            CefPostTask(TID_IO, base::Bind([](CefRefPtr<CefCallback> c) { c->Continue(); }, callback));
            return true;
        }
        pending_ = false;
        // Example: at offset 364 of a 366-byte body with to_read 4096, n = min(4096, 7, 2) = 2.
        size_t n = std::min<size_t>({static_cast<size_t>(to_read), 7, body_.size() - offset_});
        memcpy(out, body_.data() + offset_, n);
        offset_ += n;
        read = static_cast<int>(n);
        return true;
    }
    // Only counts; the stalled handler's held callback is left as is.
    void Cancel() override { ++*cancels_; }

private:
    std::string body_;
    bool refuse_;
    bool stall_;
    // Bytes of body_ already handed out; only ReadResponse advances it.
    size_t offset_ = 0;
    // True only between a deferred read and the read that follows its Continue.
    bool pending_ = false;
    CefRefPtr<CefCallback> held_;
    std::atomic<int>* reads_;
    std::atomic<int>* cancels_;
    IMPLEMENT_REFCOUNTING(ChunkHandler);
};

// Registered for several schemes at once. It logs each request's URL, scheme and whether a browser
// came with it, then picks the handler's behaviour from the URL: "/refuse" refuses and "/stall"
// stalls.
class ChunkFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme, CefRefPtr<CefRequest> request) override
    {
        EXPECT_TRUE(CefCurrentlyOn(TID_IO));
        std::string url = request->GetURL().ToString();
        {
            std::lock_guard<std::mutex> lock(mutex);
            urls.push_back(url + " " + scheme.ToString() + (browser ? " browser" : " no-browser"));
        }
        // The body is 19 + 12 + 21 + 300 + 14 = 366 bytes, so it takes 53 pieces of 7 bytes.
        std::string body = Page("Chunked page", std::string(300, '.'));
        return new ChunkHandler(body, url.find("/refuse") != std::string::npos, &reads, &cancels,
                                url.find("/stall") != std::string::npos);
    }
    std::mutex mutex;
    std::vector<std::string> urls;
    // Shared by every handler this factory makes, so the read parity in ChunkHandler runs across
    // all of them.
    std::atomic<int> reads{0}, cancels{0};
    IMPLEMENT_REFCOUNTING(ChunkFactory);
};

TEST(Schemes, HandlerServesInSmallChunksAndCanRefuse)
{
    CefRefPtr<ChunkFactory> factory = new ChunkFactory();
    // An empty domain name makes the factory answer for every host of the scheme.
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("qxsecure", "", factory.get()));
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("qxplain", "", factory.get()));
    CefRefPtr<Client> client = new Client();
    Open(client, "qxsecure://host/page");
    QX_WAIT_FOR(client->title == "Chunked page", kTimeout);
    EXPECT_EQ(0, client->errors);
    // 53 pieces plus the deferred reads between them give well over 40 calls.
    EXPECT_GT(factory->reads.load(), 40);
    {
        std::lock_guard<std::mutex> lock(factory->mutex);
        ASSERT_FALSE(factory->urls.empty());
        EXPECT_EQ("qxsecure://host/page qxsecure browser", factory->urls[0]);
    }
    // The flags the application declared reach the engine's security manager.
    WebKitSecurityManager* sec =
        webkit_web_context_get_security_manager(webkit_web_view_get_context(ViewOf(client->browser)));
    EXPECT_TRUE(webkit_security_manager_uri_scheme_is_secure(sec, "qxsecure"));
    EXPECT_FALSE(webkit_security_manager_uri_scheme_is_secure(sec, "qxplain"));
    EXPECT_TRUE(webkit_security_manager_uri_scheme_is_cors_enabled(sec, "qxplain"));
    EXPECT_FALSE(webkit_security_manager_uri_scheme_is_local(sec, "qxsecure"));
    // A handler that refuses the request fails the load as aborted; the
    // handler hears of the cancel.
    int cancels = factory->cancels.load();
    client->browser->GetMainFrame()->LoadURL("qxplain://host/refuse");
    QX_WAIT_FOR(client->errors >= 1, kTimeout);
    EXPECT_EQ(ERR_ABORTED, client->last_error);
    EXPECT_EQ("Chunked page", client->title);
    EXPECT_EQ(cancels + 1, factory->cancels.load());
    // A body that stalls is cancelled at the handler when the page leaves it.
    cancels = factory->cancels.load();
    int reads_before = factory->reads.load();
    client->browser->GetMainFrame()->LoadURL("qxplain://host/stall");
    // Two reads mean the stall handler has entered its body before the page leaves it.
    QX_WAIT_FOR(factory->reads.load() >= reads_before + 2, kTimeout);
    client->browser->GetMainFrame()->LoadURL(DataUrl(Page("Left")));
    QX_WAIT_FOR(client->title == "Left", kTimeout);
    // Leaving the page must cancel the held request exactly once.
    QX_WAIT_FOR(factory->cancels.load() == cancels + 1, kTimeout);
    // The request handler's resource handler comes before the factory.
    std::atomic<int> reads{0}, handler_cancels{0};
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        // Separate counters keep this handler's read parity and cancels apart from the factory's.
        client->resource_override = new ChunkHandler(Page("From the request handler"), false, &reads, &handler_cancels);
    }
    // A snapshot of how many handlers the factory has made, used to prove it makes none for the
    // overridden URL.
    size_t created = 0;
    {
        std::lock_guard<std::mutex> lock(factory->mutex);
        created = factory->urls.size();
    }
    client->browser->GetMainFrame()->LoadURL("qxsecure://host/override");
    QX_WAIT_FOR(client->title == "From the request handler", kTimeout);
    EXPECT_TRUE(client->resource_handler_io);
    {
        std::lock_guard<std::mutex> lock(factory->mutex);
        EXPECT_EQ(created, factory->urls.size());
    }
    CloseAndWait(client);
    // Registrations are removed so the next test can register qxsecure again with its own factory.
    CefClearSchemeHandlerFactories();
}

// Records the kind of each request it is asked for, and serves a page that
// loads an image of the same scheme.
class TypedFactory : public CefSchemeHandlerFactory {
public:
    // Stores the resource type of each URL it is asked for; a repeated URL keeps only its latest
    // type. Every request, the image included, gets the same HTML page.
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme, CefRefPtr<CefRequest> request) override
    {
        const std::string url = request->GetURL().ToString();
        {
            std::lock_guard<std::mutex> lock(mutex);
            types[url] = request->GetResourceType();
        }
        return new ChunkHandler(Page("Typed", "<img src='qxtyped://host/image'>"), false, &reads, &cancels);
    }
    // -1 until the request came.
    int typeOf(const std::string& url)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = types.find(url);
        // Returns the enum's value as an int so that -1 cannot clash with a real type.
        return it == types.end() ? -1 : static_cast<int>(it->second);
    }
    std::mutex mutex;
    std::map<std::string, cef_resource_type_t> types;
    std::atomic<int> reads{0}, cancels{0};
    IMPLEMENT_REFCOUNTING(TypedFactory);
};

// The image request is only made once the page has been parsed, so once it is seen, the page's
// type has been recorded too.
TEST(Schemes, TheMainFramesNavigationIsTold)
{
    CefRefPtr<TypedFactory> factory = new TypedFactory();
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("qxtyped", "", factory.get()));
    CefRefPtr<Client> client = new Client();
    Open(client, "qxtyped://host/page");
    QX_WAIT_FOR(factory->typeOf("qxtyped://host/image") != -1, kTimeout);
    EXPECT_EQ(static_cast<int>(RT_MAIN_FRAME), factory->typeOf("qxtyped://host/page"));
    EXPECT_EQ(static_cast<int>(RT_SUB_RESOURCE), factory->typeOf("qxtyped://host/image"));
    CloseAndWait(client);
    CefClearSchemeHandlerFactories();
}

// A handler that never gives headers: its request is still live when its
// view is gone, until the layer shuts down. Counted across the program, since
// the check comes after the engine's shutdown.
std::atomic<int> g_waiting_made{0}, g_waiting_cancelled_on_io{0}, g_waiting_wrong_calls{0};

// Never answers: it keeps the callback from ProcessRequest and calls nothing on it, so the request
// stays pending until Cancel. Any call for headers or body counts as a wrong call.
class WaitingHandler : public CefResourceHandler {
public:
    explicit WaitingHandler(std::atomic<bool>* asked) : asked_(asked) {}
    bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override
    {
        // Holding the callback is what keeps the request alive after the view is gone.
        held_ = callback;
        *asked_ = true;
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse>, int64&, CefString&) override { ++g_waiting_wrong_calls; }
    bool ReadResponse(void*, int, int& read, CefRefPtr<CefCallback>) override
    {
        ++g_waiting_wrong_calls;
        read = 0;
        return false;
    }
    // Counts whether the cancel arrived on the IO thread, then drops the callback it held.
    void Cancel() override
    {
        if (CefCurrentlyOn(TID_IO))
            ++g_waiting_cancelled_on_io;
        else
            ++g_waiting_wrong_calls;
        held_ = nullptr;
    }

private:
    std::atomic<bool>* asked_;
    CefRefPtr<CefCallback> held_;
    IMPLEMENT_REFCOUNTING(WaitingHandler);
};

// Counts every handler it makes across the whole program. All of its handlers set the same asked
// flag.
class WaitingFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                         CefRefPtr<CefRequest>) override
    {
        ++g_waiting_made;
        return new WaitingHandler(&asked);
    }
    std::atomic<bool> asked{false};
    IMPLEMENT_REFCOUNTING(WaitingFactory);
};

// Registered before the engine's environment, so torn down after its shutdown.
class AfterShutdown : public ::testing::Environment {
public:
    // Each handler that was made must have been cancelled on the IO thread, and none may have been
    // asked for headers or body.
    void TearDown() override
    {
        EXPECT_EQ(g_waiting_made.load(), g_waiting_cancelled_on_io.load())
            << "a handler live at shutdown was not cancelled on the IO thread";
        EXPECT_EQ(0, g_waiting_wrong_calls.load());
    }
};
// Registered during static initialisation, before main runs; gtest takes ownership of the
// environment.
[[maybe_unused]] ::testing::Environment* const g_after_shutdown =
    ::testing::AddGlobalTestEnvironment(new AfterShutdown());

TEST(Schemes, AHandlerLiveAtShutdownIsCancelledOnTheIoThread)
{
    CefRefPtr<WaitingFactory> factory = new WaitingFactory();
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("qxsecure", "", factory.get()));
    CefRefPtr<Client> client = new Client();
    Open(client, "qxsecure://host/wait");
    // Waits until the handler holds the request, so closing leaves a live request behind.
    QX_WAIT_FOR(factory->asked.load(), kTimeout);
    CloseAndWait(client);
    CefClearSchemeHandlerFactories();
    // The view is gone, the handler still waits; the engine's shutdown at the
    // program's end cancels it (checked in AfterShutdown).
    EXPECT_EQ(0, g_waiting_wrong_calls.load());
}

}  // namespace
