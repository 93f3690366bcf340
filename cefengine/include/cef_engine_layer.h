#pragma once

// Calls of this engine layer that CEF has no counterpart for.

#include <functional>
#include <string>

#include "include/cef_app.h"
#include "include/cef_auth_callback.h"
#include "include/cef_browser.h"
#include "include/cef_dialog_handler.h"
#include "include/cef_request_context.h"

typedef struct _GtkWidget GtkWidget;

// The module and exported factory (extern "C" CefApp* NAME();) that the web
// process loads to obtain the application's CefApp for the renderer side.
// Call before CefInitialize. The module must be a shared library (the web
// process cannot load an executable).
void CefEngineSetRendererApp(const std::string& module_path, const std::string& factory_symbol);
// Same, finding the module that holds |factory| with dladdr.
typedef CefApp* (*CefEngineAppFactory)();
void CefEngineSetRendererApp(CefEngineAppFactory factory, const std::string& factory_symbol);

// Folder from which the engine loads the layer's web extension. Default: the
// folder "cefwebext" beside libqxcefengine.so. Call before CefInitialize.
void CefEngineSetWebExtensionDirectory(const std::string& dir);
std::string CefEngineGetWebExtensionDirectory();
// Whether that folder holds the layer's web extension. Without it pages load
// but the renderer side never runs: no CefRenderProcessHandler call, no
// process message reaches the page. The engine says so on standard error
// when its first web context is set up.
bool CefEngineWebExtensionFound();

// Starts, ahead of time, what the next browser created with |context| (the
// global context for null) needs before its first page can load: its web
// process with the web extension and the context's network process. That
// browser takes them over. At most one browser per context is prepared;
// false when one already is. UI thread.
bool CefEnginePrepareBrowser(CefRefPtr<CefRequestContext> context);

// The GTK widget that shows the browser (the engine's view), or null.
GtkWidget* CefEngineGetBrowserWidget(CefRefPtr<CefBrowser> browser);
// Moves the browser's widget into |container| (a GtkContainer; a GtkBox is
// packed to fill, other containers get gtk_container_add). UI thread.
bool CefEngineReparentBrowser(CefRefPtr<CefBrowser> browser, GtkWidget* container);
// Asks for the browser widget's size in pixels. UI thread.
bool CefEngineSetBrowserSize(CefRefPtr<CefBrowser> browser, int width, int height);
// Finds the browser whose window handle (GetWindowHandle) is |xid|.
CefRefPtr<CefBrowser> CefEngineGetBrowserForWindow(unsigned long xid);

// True when |callback| answers the save dialog that a download asked for
// (CefBeforeDownloadCallback::Continue with show_dialog), false for file
// dialogs of page file inputs and of CefBrowserHost::RunFileDialog.
bool CefEngineIsDownloadDestinationDialog(CefRefPtr<CefFileDialogCallback> callback);

// For the chooser of a page's file input: the document whose file input
// opened it (as CefEngineDocumentToken gives it in the renderer), judged at
// the request (the document's activation of the input, showPicker or click()
// going on at that moment); empty when no document can be named (an input in
// no document that its page activated otherwise, for one) and for every
// other file dialog. Browser process.
std::string CefEngineFileChooserDocument(CefRefPtr<CefFileDialogCallback> callback);
// For the chooser of a page's file input: the engine's origin of that
// document (as CefEngineDocumentOrigin gives it), where an opaque origin is
// "null" only for the top document and documents that reach it, and
// "null (opaque)" for any other (each opaque origin is its own); empty when
// no document can be named and for every other file dialog. Browser process.
std::string CefEngineFileChooserOrigin(CefRefPtr<CefFileDialogCallback> callback);
// Browser process, UI thread: the engine's origin of |browser|'s top
// document as its renderer reported it when that document's script came up
// (as CefEngineDocumentOrigin gives it; "null" before; empty for a browser
// that is not the engine's). Decisions about
// requests of the page (pop-ups) see the origin of the top document that was
// there when the page asked.
std::string CefEngineTopDocumentOrigin(CefRefPtr<CefBrowser> browser);
// Browser process, UI thread: true when |browser|'s top document came from
// the application's load of an address (CefFrame::LoadURL, the URL the
// browser was created with), through the server's redirects of that load;
// false for a page's own navigations, reloads and history steps. Known from
// the top's commit (CefLoadHandler::OnLoadStart of the main frame) on.
bool CefEngineTopIsAddressLoad(CefRefPtr<CefBrowser> browser);
// Browser process, UI thread: true while |browser|'s main load that started
// last (not committed yet) is the application's load of an address, as
// above; false once a page's navigation, a reload or a history step starts
// its own main resource. A redirect of the main frame (OnBeforeBrowse with
// is_redirect) belongs to the application's load only when this is true.
bool CefEngineMainLoadIsAddressLoad(CefRefPtr<CefBrowser> browser);
// True when |callback| answers the chooser of a page's file input.
bool CefEngineIsPageFileChooser(CefRefPtr<CefFileDialogCallback> callback);

// Renderer process: a text that names the document of |context| (its frame
// and that frame's current document); empty without a frame.
std::string CefEngineDocumentToken(CefRefPtr<CefV8Context> context);
// Renderer process: the security origin of |context|'s document as the engine
// holds it ("scheme://host[:port]"; "file://" for files), "null" for an
// opaque one (sandboxed documents, data: URLs) and without a document. Unlike
// location.origin it cannot be replaced or made up by the page.
std::string CefEngineDocumentOrigin(CefRefPtr<CefV8Context> context);
// Renderer process: true while |context|'s document sits in the engine's page
// cache: from its "pagehide" (persisted), which releases the context
// (OnContextReleased), until its "pageshow", which brings the same context
// back (OnContextCreated), until its browser goes away, or until the engine
// drops it from the cache.
bool CefEngineContextInPageCache(CefRefPtr<CefV8Context> context);
// Renderer process: a page value kept for a document in the page cache. The
// renderer holds nothing that keeps the document alive (the document holds
// the value), so the engine alone decides when the document goes. Get()
// gives the value back while the document lives, null after.
class CefEngineCachedValue : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefV8Value> Get() = 0;
};
// Renderer process, from OnContextReleased of a context going into the page
// cache: keeps |value| (an object of that context's document) that way; null
// when it cannot (then hold |value| as before).
CefRefPtr<CefEngineCachedValue> CefEngineKeepInCachedPage(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> value);
// Renderer process: |handler| runs on the renderer thread with the context
// of each document the engine drops from its page cache (after the last
// newer pages pushed it out, under memory pressure...). That context never
// comes back: what its document held ends as for a document that went away.
void CefEngineSetCachedPageDroppedHandler(std::function<void(CefRefPtr<CefV8Context>)> handler);

// Implemented by the engine's authentication callbacks: whether the engine
// asks again for the same request because the credentials given to it
// before were refused.
class CefEngineAuthChallenge {
public:
    virtual ~CefEngineAuthChallenge() {}
    virtual bool IsRetry() const = 0;
};
// Implemented by a client that wants to hear of the user's own input in a
// browser (a button or key pressed on its view, in whichever frame): called
// on the UI thread for each press, before the page sees it. Pages cannot
// make one.
class CefEngineUserInputHandler {
public:
    virtual ~CefEngineUserInputHandler() {}
    virtual void OnUserInput(CefRefPtr<CefBrowser> browser) = 0;
};

// A page's request for a pop-up (window.open, or a link or form aimed at a new
// window) as the engine attributes it when it is asked.
struct CefEnginePopupRequest {
    std::string target_url;
    // A document of the page named itself as the asker: its window.open call
    // runs, or a click dispatched in it (at a link or a form's button) does.
    bool attributed = false;
    // That document's origin as CefEngineDocumentOrigin gives it, where an
    // opaque origin is "null" only for the top document and documents that
    // reach it, and "null (opaque)" for any other.
    std::string origin;
    // That document is the top document.
    bool from_top = false;
    // The engine runs the request within the user's gesture, and that
    // document holds the user's activation from a press it received itself
    // (a button, a key or a touch in it), not spent on another pop-up: one
    // pop-up per press, for the document that received the press.
    bool user_gesture = false;
    // Earlier pop-ups of the same browser that are not decided yet.
    int undecided = 0;
    // The engine's referrer of the request (the address of the document
    // that made it, as its referrer policy lets it be sent: a page can
    // withhold it, never forge it). Where no document named itself (a form
    // that the engine sends after the task that asked), the referrer is the
    // only word on the asker, and it says nothing of a press.
    std::string referrer;
};
// Implemented by a client that decides about a page's pop-up when the page
// asks for it: a refused window.open returns null, as in a browser. Called on
// the UI thread; for a pop-up it lets through, the client's
// CefLifeSpanHandler::OnBeforePopup follows once the page's window features
// are known (with |user_gesture| as above).
class CefEnginePopupGate {
public:
    virtual ~CefEnginePopupGate() {}
    virtual bool RefusesPopup(CefRefPtr<CefBrowser> browser, const CefEnginePopupRequest& request) = 0;
};
// Browser process, UI thread: inside the OnBeforePopup call for a pop-up of
// |browser|, the request as the engine attributed it (true); false, with
// |request| untouched, at any other time and for a browser that is not the
// engine's.
bool CefEngineDecidingPopup(CefRefPtr<CefBrowser> browser, CefEnginePopupRequest* request);

// True when |callback| answers such a repeated challenge; false for a first
// challenge and for callbacks that do not say.
bool CefEngineIsAuthRetry(CefRefPtr<CefAuthCallback> callback);

// |text| as the contents of a JavaScript string literal delimited by |quote|
// (' or "), for code built from outside text: backslash, that quote, every
// control character, U+2028 and U+2029 are escaped; bytes that are not UTF-8
// become U+FFFD (the engine could not run code holding them).
std::string CefEngineEscapeJavaScriptString(const std::string& text, char quote);

// The text of the compiled-in resource at |path| (a GResource bundle the
// caller has registered). Empty, with the cause logged, when no registered
// bundle holds it. Any thread.
std::string CefEngineResourceText(const std::string& path);
