// Browser-process side of the message router (include/wrapper/cef_message_router.h).
// Wire form, one process message named "<js_query_function>Msg":
//   renderer -> browser ["query", context id, request id, request, persistent,
//                        frame id as decimal text]
//   renderer -> browser ["cancel", context id, request id (-1: all of the
//                        context)]
//   browser -> renderer ["response", context id, request id, success,
//                        response or error message, error code]
#include <glib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/text/number.h"
#include "include/base/cef_logging.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_helpers.h"
#include "include/wrapper/cef_message_router.h"

namespace {

// The same code goes to the page for canceled and for unhandled queries; only the text differs.
const int kCanceledCode = -1;
const char kCanceledText[] = "The query has been canceled";
const char kUnhandledText[] = "The query was not handled";

class BrowserRouter;

// Given to handlers as the query's answer channel; it holds only the router and the query id, so
// an answer after cancel or a final answer finds no query and does nothing.
class QueryCallback : public CefMessageRouterBrowserSide::Callback {
public:
    QueryCallback(BrowserRouter* router, int64 query_id);
    void Success(const CefString& response) override;
    void Failure(int error_code, const CefString& error_message) override;

private:
    void Answer(bool success, const CefString& text, int code);
    CefRefPtr<BrowserRouter> router_;
    int64 query_id_;
    IMPLEMENT_REFCOUNTING(QueryCallback);
};

// All router state is touched on the UI thread only. queries_ maps router-assigned ids to open
// queries so that answers and cancels can find them.
class BrowserRouter : public CefMessageRouterBrowserSide {
public:
    explicit BrowserRouter(const CefMessageRouterConfig& config)
        : message_name_(config.js_query_function.ToString() + "Msg")
    {}

    bool AddHandler(Handler* handler, bool first) override
    {
        CEF_REQUIRE_UI_THREAD();
        // Null or an already registered handler is refused; |first| puts it at the front so it is
        // asked before the others.
        if (!handler || std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end())
            return false;
        if (first)
            handlers_.insert(handlers_.begin(), handler);
        else
            handlers_.push_back(handler);
        return true;
    }

    bool RemoveHandler(Handler* handler) override
    {
        CEF_REQUIRE_UI_THREAD();
        auto it = std::find(handlers_.begin(), handlers_.end(), handler);
        if (it == handlers_.end())
            return false;
        handlers_.erase(it);
        // Removing a handler cancels its open queries, telling both the handler and the page.
        CancelMatching([handler](const Query& q) { return q.handler == handler; }, true, true);
        return true;
    }

    void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override
    {
        CEF_REQUIRE_UI_THREAD();
        // A null browser matches queries of every browser, and a null handler matches every
        // handler.
        int id = browser ? browser->GetIdentifier() : 0;
        CancelMatching(
            [browser, id, handler](const Query& q) {
                return (!browser || q.browser_id == id) && (!handler || q.handler == handler);
            },
            true, true);
    }

    int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override
    {
        CEF_REQUIRE_UI_THREAD();
        int id = browser ? browser->GetIdentifier() : 0;
        int count = 0;
        for (const auto& entry : queries_) {
            const Query& q = entry.second;
            // Queries with no handler set are not counted.
            if (q.handler && (!browser || q.browser_id == id) && (!handler || q.handler == handler))
                ++count;
        }
        return count;
    }

    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override
    {
        CEF_REQUIRE_UI_THREAD();
        int id = browser->GetIdentifier();
        // The page is going away, so the handler is told but no response is sent to the renderer.
        CancelMatching([id](const Query& q) { return q.browser_id == id; }, true, false);
    }

    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override { OnBeforeClose(browser); }

    void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override
    {
        CEF_REQUIRE_UI_THREAD();
        int id = browser->GetIdentifier();
        // A new document in the main frame ends every query of the page.
        bool all = !frame || frame->IsMain();
        // Without a frame, frame_id stays 0, but |all| is then true and the id is never compared.
        int64 frame_id = frame ? frame->GetIdentifier() : 0;
        CancelMatching(
            [id, all, frame_id](const Query& q) { return q.browser_id == id && (all || q.frame_id == frame_id); }, true,
            false);
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        CEF_REQUIRE_UI_THREAD();
        // Messages with another name return false so others can take them; any message with this
        // name counts as handled, even a malformed one.
        if (!browser || !message || message->GetName().ToString() != message_name_)
            return false;
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        std::string kind = args->GetString(0).ToString();
        if (kind == "query" && args->GetSize() >= 6) {
            // The frame id travels as decimal text; text that does not parse gives 0.
            HandleQuery(browser, args->GetInt(1), args->GetInt(2), args->GetString(3), args->GetBool(4),
                        foundation::text::parse_integer<int64>(args->GetString(5).ToString()).value_or(0));
        } else if (kind == "cancel" && args->GetSize() >= 3) {
            int browser_id = browser->GetIdentifier();
            int context_id = args->GetInt(1);
            int request_id = args->GetInt(2);
            // A cancel from the page tells the handler but sends nothing back, since the page
            // asked for it.
            CancelMatching(
                [=](const Query& q) {
                    // A negative request id (-1) cancels every query of that context.
                    return q.browser_id == browser_id && q.context_id == context_id &&
                           (request_id < 0 || q.request_id == request_id);
                },
                true, false);
        } else {
            LOG(WARNING) << "Malformed message router message";
        }
        return true;
    }

    // From QueryCallback, on the UI thread.
    void Answer(int64 query_id, bool success, const CefString& text, int code)
    {
        CEF_REQUIRE_UI_THREAD();
        auto it = queries_.find(query_id);
        if (it == queries_.end())
            return;  // canceled or already answered
        // Copied first, because erasing the entry would leave SendResponse without the query's ids
        // and browser.
        Query q = it->second;
        // A persistent query stays open through successes; a failure, or any answer to a one-shot
        // query, ends it.
        if (!success || !q.persistent)
            queries_.erase(it);
        SendResponse(q, success, text, code);
    }

private:
    struct Query {
        CefRefPtr<CefBrowser> browser;
        int browser_id = 0;
        int64 frame_id = 0;
        int context_id = 0;
        int request_id = 0;
        bool persistent = false;
        Handler* handler = nullptr;
    };

    void HandleQuery(CefRefPtr<CefBrowser> browser, int context_id, int request_id, const CefString& request,
                     bool persistent, int64 frame_id)
    {
        // Ids start at 1 and only grow, so an old id never names a new query.
        int64 query_id = next_query_id_++;
        Query q;
        q.browser = browser;
        q.browser_id = browser->GetIdentifier();
        q.frame_id = frame_id;
        q.context_id = context_id;
        q.request_id = request_id;
        q.persistent = persistent;
        // Stored before any handler runs, so a handler that answers from inside OnQuery finds the
        // query.
        queries_[query_id] = q;

        CefRefPtr<CefFrame> frame = browser->GetFrame(frame_id);
        if (!frame)
            frame = browser->GetMainFrame();
        CefRefPtr<QueryCallback> callback = new QueryCallback(this, query_id);
        // Handlers may be added or removed from inside OnQuery.
        std::vector<Handler*> handlers = handlers_;
        for (Handler* handler : handlers) {
            // Handlers removed by an earlier handler's OnQuery are skipped.
            if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
                continue;
            auto it = queries_.find(query_id);
            if (it != queries_.end())
                it->second.handler = handler;
            // A handler returning true owns the query until it answers or the query is canceled.
            if (handler->OnQuery(browser, frame, query_id, request, persistent, callback.get()))
                return;
            it = queries_.find(query_id);
            // The handler declined, so later cancels must not tell it about this query.
            if (it != queries_.end())
                it->second.handler = nullptr;
        }
        auto it = queries_.find(query_id);
        // If the query is still open, no handler took it and none answered, so the page gets the
        // unhandled error.
        if (it != queries_.end()) {
            queries_.erase(it);
            SendResponse(q, false, kUnhandledText, kCanceledCode);
        }
    }

    template <typename Pred>
    void CancelMatching(Pred pred, bool notify_handler, bool notify_page)
    {
        // Matches are removed first and notified afterwards, because handler callbacks may call
        // back into the router and change queries_.
        std::vector<std::pair<int64, Query>> canceled;
        for (auto it = queries_.begin(); it != queries_.end();) {
            if (pred(it->second)) {
                canceled.push_back(*it);
                it = queries_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& entry : canceled) {
            Query& q = entry.second;
            if (notify_handler && q.handler) {
                // The query's frame may be gone by now; the main frame stands in.
                CefRefPtr<CefFrame> frame = q.browser->GetFrame(q.frame_id);
                if (!frame)
                    frame = q.browser->GetMainFrame();
                q.handler->OnQueryCanceled(q.browser, frame, entry.first);
            }
            if (notify_page)
                SendResponse(q, false, kCanceledText, kCanceledCode);
        }
    }

    void SendResponse(const Query& q, bool success, const CefString& text, int code)
    {
        // Responses use the same message name as the queries coming from the renderer.
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(message_name_);
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        args->SetString(0, "response");
        args->SetInt(1, q.context_id);
        args->SetInt(2, q.request_id);
        args->SetBool(3, success);
        args->SetString(4, text);
        args->SetInt(5, code);
        // The browser kept in the query routes the response to its renderer.
        q.browser->SendProcessMessage(PID_RENDERER, message);
    }

    std::string message_name_;
    std::vector<Handler*> handlers_;
    std::map<int64, Query> queries_;
    int64 next_query_id_ = 1;
};

// Carries an answer given on another thread to the UI thread; the router reference keeps the
// router alive until the task runs.
class AnswerTask : public CefTask {
public:
    AnswerTask(CefRefPtr<BrowserRouter> router, int64 query_id, bool success, const CefString& text, int code)
        : router_(router), query_id_(query_id), success_(success), text_(text), code_(code)
    {}
    void Execute() override { router_->Answer(query_id_, success_, text_, code_); }

private:
    CefRefPtr<BrowserRouter> router_;
    int64 query_id_;
    bool success_;
    CefString text_;
    int code_;
    IMPLEMENT_REFCOUNTING(AnswerTask);
};

QueryCallback::QueryCallback(BrowserRouter* router, int64 query_id) : router_(router), query_id_(query_id) {}

void QueryCallback::Success(const CefString& response)
{
    Answer(true, response, 0);
}

void QueryCallback::Failure(int error_code, const CefString& error_message)
{
    Answer(false, error_message, error_code);
}

void QueryCallback::Answer(bool success, const CefString& text, int code)
{
    // Handlers may answer from any thread; off the UI thread the answer is posted there, since the
    // router's maps are used on the UI thread only.
    if (CefCurrentlyOn(TID_UI))
        router_->Answer(query_id_, success, text, code);
    else
        CefPostTask(TID_UI, new AnswerTask(router_, query_id_, success, text, code));
}

}  // namespace

// static
CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig& config)
{
    // Both function names must be non-empty; only the query name shapes the message name here.
    if (config.js_query_function.empty() || config.js_cancel_function.empty())
        return nullptr;
    return new BrowserRouter(config);
}
