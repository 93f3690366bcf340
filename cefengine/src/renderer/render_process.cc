/*
 * Bridges WebKit's web-process extension API to CEF's renderer-side interfaces. RendererProcess, a
 * process-wide singleton, listens for page-created and window-object-cleared signals. It wraps
 * each WebKitWebPage in a RendererBrowser keyed by page id, each WebKitFrame in a RendererFrame
 * keyed by frame id, and each frame's global object in a V8ContextImpl. Every new context gets
 * injected JavaScript listeners that call back through PageEventsHandler to report focus,
 * page-cache hides and shows, uncaught errors and console output. Messages travel to and from the
 * browser process as WebKit user messages: names with the internal prefix are handled here, and
 * the rest go to the application's render process handler, which comes from a module named in the
 * initialisation data. GObject weak refs on pages and frames drive teardown, releasing contexts,
 * telling the handler and detaching wrappers.
 */
#include "src/renderer/render_process.h"

#include <dlfcn.h>

#include <algorithm>

#include "foundation/text/number.h"
#include "include/base/cef_logging.h"
#include "src/common/command_line_impl.h"
#include "src/common/logging_config.h"
#include "src/common/threads.h"
#include "src/common/value_gvariant.h"
#include "src/common/values_impl.h"
#include "src/renderer/dom_impl.h"
#include "src/renderer/extensions.h"

namespace cef_renderer {

namespace {

// The main frame of a page. WebKit marks the call deprecated (frames may
// live in other processes with site isolation), but it is the way to reach
// a page's main frame from the web process.
WebKitFrame* MainFrameOf(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// OnUserMessage matches this prefix at the start of a name; such messages go to
// HandleInternalMessage and never reach the application's handler.
const char kInternalPrefix[] = "__cef:";
// Sent once per page from OnPageCreated with the main frame id and page id.
const char kPageReady[] = "__cef:page-ready";
// Payload built by SendConsole: [level, message, source, line].
const char kConsole[] = "__cef:console";
// Handled by HandleInternalMessage; its payload layout is described there.
const char kExecuteJavaScript[] = "__cef:execute-js";
// Used as the script URL of every piece of layer code, so OnPageConsole can skip stack frames that
// start with it and report the page's own code as the source.
const char kPageHelpersUrl[] = "qx-internal://page-helpers";

// Listeners the layer keeps in every page context: focus changes, the
// document going away or coming back from the page cache, and uncaught
// errors. Installed before page code runs, with the built-ins of that time.
const char kPageEventsSource[] = R"JS((function(n) {
  var apply = Reflect.apply, addEL = EventTarget.prototype.addEventListener;
  var w = window, d = document, setTO = w.setTimeout, ErrorEventC = w.ErrorEvent;
  var frameTags = {iframe: 1, frame: 1};
  function normal(el) {
    if (!el || el === w || el === d || el === d.body || el === d.documentElement)
      return null;
    return el;
  }
  function report(el) {
    el = normal(el);
    // Focus inside a child frame is reported by that frame.
    if (el && el.localName && frameTags[String(el.localName).toLowerCase()])
      return;
    n.focus(el);
  }
  apply(addEL, w, ['focusin', function(e) { if (e.isTrusted) report(e.target); }, true]);
  apply(addEL, w, ['focusout', function(e) {
    if (!e.isTrusted || e.relatedTarget) return;
    // Focus left for nothing, or only the window lost it: look once the
    // change has settled.
    apply(setTO, w, [function() { report(d.activeElement); }, 0]);
  }, true]);
  apply(addEL, w, ['pagehide', function(e) { if (e.isTrusted) n.hide(!!e.persisted); }, true]);
  apply(addEL, w, ['pageshow', function(e) { if (e.isTrusted && e.persisted) n.show(); }, true]);
  apply(addEL, w, ['error', function(e) {
    if (!e.isTrusted || !(e instanceof ErrorEventC)) return;
    var err = e.error, stack = '';
    try { stack = err && err.stack ? String(err.stack) : ''; } catch (x) {}
    n.error(String(e.message || ''), String(e.filename || ''), e.lineno | 0, e.colno | 0, stack);
  }, true]);
  // Console calls go to the browser process as well; the engine keeps them
  // to itself otherwise.
  var con = w.console, ErrorC = Error, StringC = String, join = Array.prototype.join;
  var levels = {debug: 1, log: 2, info: 2, warn: 3, error: 4, trace: 2, assert: 4};
  if (con) {
    for (var name in levels) {
      var original = con[name];
      if (typeof original !== 'function') continue;
      con[name] = (function(level, name, original) {
        return function() {
          var args = arguments, from = 0;
          if (name === 'assert') {
            if (args[0]) return apply(original, con, args);
            from = 1;
          }
          var parts = [];
          for (var i = from; i < args.length; i++) {
            try { parts.push(StringC(args[i])); } catch (x) { parts.push('?'); }
          }
          var text = apply(join, parts, [' ']);
          if (name === 'assert') text = 'Assertion failed: ' + text;
          var stack = '';
          try { stack = StringC(new ErrorC().stack || ''); } catch (x) {}
          try { n.console(level, text, stack); } catch (x) {}
          return apply(original, con, args);
        };
      })(levels[name], name, original);
    }
  }
  return true;
}))JS";

// Native side of the page listeners of one frame.
class PageEventsHandler : public CefV8Handler {
 public:
  // Holds a strong reference to the wrapper it was made for, so events are reported against that
  // wrapper even if FrameFor later puts a new one in the browser's map; the process methods
  // compare contexts to drop stale reports.
  explicit PageEventsHandler(CefRefPtr<RendererFrame> frame) : frame_(frame) {}

  // Dispatches by the name the JavaScript side was given in CreateContext. It returns true for
  // every name, so a call from the page never turns into a JavaScript exception, and unknown names
  // or a console call without exactly three arguments are ignored.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    RendererProcess* process = RendererProcess::Get();
    // The current context can be null; the jsc pointer is then null and OnPageHide, OnPageShow and
    // OnPageError find no match for it.
    CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
    JSCContext* jsc = ctx ? ctx->jsc() : nullptr;
    if (name == "focus") {
      JSCValue* node = nullptr;
      // The listener passes null when focus went to the window, document, body or root element;
      // that arrives here as a non-object, so node stays null and means "nothing focused".
      if (!arguments.empty() && arguments[0]->IsObject())
        node = static_cast<V8ValueImpl*>(arguments[0].get())->object();
      process->OnFocusEvent(frame_, node);
    } else if (name == "hide") {
      // True when the page went into the page cache (pagehide's persisted flag) rather than being
      // discarded.
      bool persisted = !arguments.empty() && arguments[0]->GetBoolValue();
      process->OnPageHide(frame_, jsc, persisted);
    } else if (name == "show") {
      process->OnPageShow(frame_, jsc);
    } else if (name == "error") {
      process->OnPageError(frame_, jsc, arguments);
    } else if (name == "console" && arguments.size() == 3) {
      process->OnPageConsole(frame_, arguments[0]->GetIntValue(),
                             arguments[1]->GetStringValue().ToString(),
                             arguments[2]->GetStringValue().ToString());
    }
    return true;
  }

 private:
  CefRefPtr<RendererFrame> frame_;
  IMPLEMENT_REFCOUNTING(PageEventsHandler);
};

// Weak-ref callback run while the WebKitFrame is finalised. The browser and id are read before
// FrameFinalized clears the WebKit pointer, and OnFrameGone then releases the frame's context and
// removes it from the map.
void OnFrameFinalized(gpointer data, GObject* where_the_object_was) {
  auto* frame = static_cast<RendererFrame*>(data);
  CefRefPtr<CefBrowser> browser = frame->GetBrowser();
  int64 id = frame->GetIdentifier();
  frame->FrameFinalized();
  if (browser) {
    RendererProcess::Get()->OnFrameGone(
        static_cast<RendererBrowser*>(browser.get()), id);
  }
}

// Weak-ref callback for the WebKitWebPage; the raw browser pointer is still kept alive by the
// process's browsers_ map until OnPageGone drops it.
void OnPageFinalized(gpointer data, GObject* where_the_object_was) {
  auto* browser = static_cast<RendererBrowser*>(data);
  browser->PageFinalized();
  RendererProcess::Get()->OnPageGone(browser);
}

// Both INFO and LOG, and any level not listed, map to info severity.
int ConsoleSeverity(WebKitConsoleMessageLevel level) {
  switch (level) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG:
      return LOGSEVERITY_DEBUG;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING:
      return LOGSEVERITY_WARNING;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR:
      return LOGSEVERITY_ERROR;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_INFO:
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_LOG:
    default:
      return LOGSEVERITY_INFO;
  }
}

std::string JsString(const std::string& s) {
  // A JavaScript string literal for layer code.
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          g_snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// ---------------------------------------------------------------------------
// RendererFrame

RendererFrame::RendererFrame(CefRefPtr<RendererBrowser> browser,
                             WebKitFrame* frame)
    : browser_(browser),
      frame_(frame),
      id_(static_cast<int64>(webkit_frame_get_id(frame))),
      main_(webkit_frame_is_main_frame(frame)) {
  // Registers OnFrameFinalized so the wrapper learns when WebKit destroys the frame; the
  // registration is removed again by Detach or the destructor so the callback never reaches a dead
  // wrapper.
  g_object_weak_ref(G_OBJECT(frame_), OnFrameFinalized, this);
}

// frame_ is already null when the frame was finalised or the wrapper detached, so the weak ref is
// only removed while it is still registered.
RendererFrame::~RendererFrame() {
  if (frame_)
    g_object_weak_unref(G_OBJECT(frame_), OnFrameFinalized, this);
  if (page_helpers_)
    g_object_unref(page_helpers_);
}

// Takes its own reference to page_helpers and drops the one it held. A null context with null
// helpers, as in ClearContext, leaves the frame with no context.
void RendererFrame::SetContext(CefRefPtr<V8ContextImpl> context,
                               JSCValue* page_helpers) {
  context_ = context;
  if (page_helpers_)
    g_object_unref(page_helpers_);
  page_helpers_ = page_helpers ? JSC_VALUE(g_object_ref(page_helpers)) : nullptr;
}

void RendererFrame::ClearContext() { SetContext(nullptr, nullptr); }

// Called only from the finalisation callback, where the weak ref is already gone, so it must not
// be removed again.
void RendererFrame::FrameFinalized() { frame_ = nullptr; }

// Used when a newer wrapper takes over the same frame id, or when the whole browser goes away.
// Afterwards IsValid is false and GetURL returns an empty string.
void RendererFrame::Detach() {
  if (frame_) {
    g_object_weak_unref(G_OBJECT(frame_), OnFrameFinalized, this);
    frame_ = nullptr;
  }
}

// A frame counts as valid only while its WebKit frame is alive and its browser is still attached
// to a page.
bool RendererFrame::IsValid() {
  return frame_ != nullptr && browser_ && browser_->page() != nullptr;
}

// Evaluates layer code in the frame's context, creating that context if needed, with no exception
// reporting. It returns an owned JSCValue or null, and the caller must unref a non-null result.
JSCValue* RendererFrame::RunInternal(const std::string& code) {
  CefRefPtr<V8ContextImpl> ctx = RendererProcess::Get()->EnsureContext(this);
  if (!ctx)
    return nullptr;
  return ctx->Evaluate(code, "", 1, nullptr);
}

// Only string results are kept: code that yields a number such as 5, or throws, gives an empty
// string.
std::string RendererFrame::RunInternalString(const std::string& code) {
  JSCValue* r = RunInternal(code);
  std::string out;
  if (r && jsc_value_is_string(r)) {
    char* s = jsc_value_to_string(r);
    out = s ? s : "";
    g_free(s);
  }
  if (r)
    g_object_unref(r);
  return out;
}

// cmd is pasted as a string literal between single quotes, so it must be a literal without quotes
// of its own.
#define QX_RUN_COMMAND(cmd)                                          \
  do {                                                               \
    JSCValue* r = RunInternal("document.execCommand('" cmd "')");    \
    if (r)                                                           \
      g_object_unref(r);                                             \
  } while (0)

void RendererFrame::Undo() { QX_RUN_COMMAND("undo"); }
void RendererFrame::Redo() { QX_RUN_COMMAND("redo"); }
void RendererFrame::Cut() { QX_RUN_COMMAND("cut"); }
void RendererFrame::Copy() { QX_RUN_COMMAND("copy"); }
void RendererFrame::Paste() { QX_RUN_COMMAND("paste"); }
void RendererFrame::Delete() { QX_RUN_COMMAND("delete"); }
void RendererFrame::SelectAll() { QX_RUN_COMMAND("selectAll"); }

#undef QX_RUN_COMMAND

void RendererFrame::ViewSource() {
  LOG(WARNING) << "CefFrame::ViewSource is not available in the renderer";
}

void RendererFrame::GetSource(CefRefPtr<CefStringVisitor> visitor) {
  if (!visitor)
    return;
  // The whole serialised root element, or an empty string for a document without one.
  visitor->Visit(RunInternalString(
      "document.documentElement ? document.documentElement.outerHTML : ''"));
}

void RendererFrame::GetText(CefRefPtr<CefStringVisitor> visitor) {
  if (!visitor)
    return;
  visitor->Visit(
      RunInternalString("document.body ? String(document.body.innerText) : ''"));
}

void RendererFrame::LoadRequest(CefRefPtr<CefRequest> request) {
  LOG(WARNING) << "CefFrame::LoadRequest is not available in the renderer";
}

void RendererFrame::LoadURL(const CefString& url) {
  // The URL is escaped by JsString first, so quotes or newlines in it cannot end the assignment
  // early.
  JSCValue* r = RunInternal("window.location.href = " + JsString(url.ToString()));
  if (r)
    g_object_unref(r);
}

void RendererFrame::LoadString(const CefString& string_val,
                               const CefString& url) {
  LOG(WARNING) << "CefFrame::LoadString is not available in the renderer";
}

void RendererFrame::ExecuteJavaScript(const CefString& code,
                                      const CefString& script_url,
                                      int start_line) {
  // EnsureContext may create the context here and fire OnContextCreated before the code runs.
  CefRefPtr<V8ContextImpl> ctx = RendererProcess::Get()->EnsureContext(this);
  if (!ctx)
    return;
  CefRefPtr<CefV8Exception> exception;
  JSCValue* r;
  {
    // The context is current only while the code runs and is no longer current when the result is
    // handled.
    ScopedCurrentContext scope(ctx);
    r = ctx->Evaluate(code.ToString(), script_url.ToString(), start_line,
                      &exception);
  }
  // A non-null result means the code completed; the value itself is not needed.
  if (r) {
    g_object_unref(r);
    return;
  }
  // As in a page: an uncaught error shows up on the console.
  if (exception && browser_) {
    RendererProcess::Get()->SendConsole(
        browser_.get(), LOGSEVERITY_ERROR, exception->GetMessage().ToString(),
        exception->GetScriptResourceName().ToString(),
        exception->GetLineNumber());
  }
}

bool RendererFrame::IsMain() { return main_; }

bool RendererFrame::IsFocused() {
  // Goes through GetFocusedFrame, so with no focus recorded the main frame counts as focused.
  CefRefPtr<CefFrame> focused = browser_ ? browser_->GetFocusedFrame() : nullptr;
  return focused && focused->GetIdentifier() == id_;
}

CefString RendererFrame::GetName() {
  return RunInternalString("String(window.name)");
}

CefRefPtr<CefFrame> RendererFrame::GetParent() {
  // WebKit does not tell a frame's parent; the main frame is the parent of
  // the frames this layer can tell apart.
  if (main_ || !browser_)
    return nullptr;
  // Every non-main frame reports the main frame as its parent, even a frame nested deeper.
  return browser_->GetMainFrame();
}

CefString RendererFrame::GetURL() {
  if (!frame_)
    return CefString();
  const char* uri = webkit_frame_get_uri(frame_);
  return CefString(uri ? uri : "");
}

CefRefPtr<CefBrowser> RendererFrame::GetBrowser() { return browser_.get(); }

CefRefPtr<CefV8Context> RendererFrame::GetV8Context() {
  // May create a context as a side effect; while the context is being released it returns the one
  // being released.
  return RendererProcess::Get()->EnsureContext(this).get();
}

void RendererFrame::VisitDOM(CefRefPtr<CefDOMVisitor> visitor) {
  if (!visitor)
    return;
  CefRefPtr<V8ContextImpl> ctx = RendererProcess::Get()->EnsureContext(this);
  // Without page helpers there is no dom helper object to build the document from, so the visitor
  // is not called.
  if (!ctx || !page_helpers_)
    return;
  JSCValue* dom = jsc_value_object_get_property(page_helpers_, "dom");
  CefRefPtr<DOMDocumentImpl> document = new DOMDocumentImpl(ctx, dom);
  if (dom)
    g_object_unref(dom);
  {
    ScopedCurrentContext scope(ctx);
    // The visitor runs with the frame's context current, so DOM calls made inside the visit
    // evaluate there.
    visitor->Visit(document.get());
  }
  // The document is invalidated as soon as Visit returns, so it is only meant to be used inside
  // the visit.
  document->Invalidate();
}

// ---------------------------------------------------------------------------
// RendererBrowser

RendererBrowser::RendererBrowser(WebKitWebPage* page)
    : page_(page), id_(static_cast<int>(webkit_web_page_get_id(page))) {}

// focus_node_ holds its own reference, taken in FocusChanged.
RendererBrowser::~RendererBrowser() {
  if (focus_node_)
    g_object_unref(focus_node_);
}

// Looks up only; unlike FrameFor it never creates a wrapper and may return one whose WebKit frame
// is gone.
CefRefPtr<RendererFrame> RendererBrowser::FindFrame(WebKitFrame* frame) {
  auto it = frames_.find(static_cast<int64>(webkit_frame_get_id(frame)));
  return it == frames_.end() ? nullptr : it->second;
}

// Returns the existing wrapper only when it still points at this very WebKitFrame. Otherwise a new
// wrapper is made, and if the id was already taken by an old wrapper, its context and helpers move
// to the new one and the old one is detached so its weak ref cannot fire later.
CefRefPtr<RendererFrame> RendererBrowser::FrameFor(WebKitFrame* frame) {
  int64 id = static_cast<int64>(webkit_frame_get_id(frame));
  auto it = frames_.find(id);
  if (it != frames_.end() && it->second->webkit_frame() == frame)
    return it->second;
  CefRefPtr<RendererFrame> made = new RendererFrame(this, frame);
  if (it != frames_.end()) {
    // A new wrapper for the same frame: keep the state that belongs to it.
    made->SetContext(it->second->context(), it->second->page_helpers());
    it->second->Detach();
  }
  frames_[id] = made;
  return made;
}

void RendererBrowser::ForgetFrame(int64 id) { frames_.erase(id); }

// Returns a copy of the wrappers so callers can iterate while the calls they make (running page
// code, context handlers) add or remove entries in frames_.
std::vector<CefRefPtr<RendererFrame>> RendererBrowser::Frames() {
  std::vector<CefRefPtr<RendererFrame>> out;
  for (auto& entry : frames_)
    out.push_back(entry.second);
  return out;
}

// After this, SendToView refuses to send, every frame is invalid and the map is empty; OnPageGone
// calls it once contexts have been released.
void RendererBrowser::Detach() {
  for (auto& entry : frames_)
    entry.second->Detach();
  frames_.clear();
  page_ = nullptr;
}

bool RendererBrowser::SendToView(const std::string& name,
                                 GVariant* parameters) {
  // With no page the message is dropped; the ref_sink and unref pair disposes of a floating
  // variant so it does not leak.
  if (!page_) {
    if (parameters)
      g_variant_unref(g_variant_ref_sink(parameters));
    return false;
  }
  WebKitUserMessage* message =
      webkit_user_message_new(name.c_str(), parameters);
  webkit_web_page_send_message_to_view(page_, message, nullptr, nullptr,
                                       nullptr);
  return true;
}

// Returns false when both the frame and the node pointer match the last report, so repeated focus
// events do not reach the handler twice; otherwise it stores the new pair, holding a reference to
// the node.
bool RendererBrowser::FocusChanged(int64 frame, JSCValue* node) {
  if (frame == focus_frame_ && node == focus_node_)
    return false;
  if (focus_node_)
    g_object_unref(focus_node_);
  focus_node_ = node ? JSC_VALUE(g_object_ref(node)) : nullptr;
  focus_frame_ = frame;
  return true;
}

// Runs through the main frame's ExecuteJavaScript, so errors from these navigation calls are
// reported to the console.
void RendererBrowser::RunInMain(const std::string& code) {
  CefRefPtr<CefFrame> main = GetMainFrame();
  if (main)
    main->ExecuteJavaScript(code, "", 1);
}

bool RendererBrowser::CanGoBack() { return false; }
void RendererBrowser::GoBack() { RunInMain("history.back()"); }
bool RendererBrowser::CanGoForward() { return false; }
void RendererBrowser::GoForward() { RunInMain("history.forward()"); }
void RendererBrowser::Reload() { RunInMain("location.reload()"); }
void RendererBrowser::ReloadIgnoreCache() { RunInMain("location.reload()"); }
void RendererBrowser::StopLoad() { RunInMain("window.stop()"); }

// Compares identifiers only, so two wrappers for the same page id count as the same.
bool RendererBrowser::IsSame(CefRefPtr<CefBrowser> that) {
  return that && that->GetIdentifier() == id_;
}

// A page counts as having a document only while it is attached and reports a URI.
bool RendererBrowser::HasDocument() {
  return page_ && webkit_web_page_get_uri(page_) != nullptr;
}

CefRefPtr<CefFrame> RendererBrowser::GetMainFrame() {
  if (!page_)
    return nullptr;
  WebKitFrame* main = MainFrameOf(page_);
  // FrameFor creates the main frame's wrapper on demand if no window-object-cleared has produced
  // it yet.
  return main ? FrameFor(main).get() : nullptr;
}

CefRefPtr<CefFrame> RendererBrowser::GetFocusedFrame() {
  // focused_frame_ is set by OnFocusEvent whenever a frame reports a focused node.
  auto it = frames_.find(focused_frame_);
  if (it != frames_.end() && it->second->IsValid())
    return it->second.get();
  // Falls back to the main frame when no frame was focused or the focused one is gone.
  return GetMainFrame();
}

CefRefPtr<CefFrame> RendererBrowser::GetFrame(int64 identifier) {
  auto it = frames_.find(identifier);
  return it == frames_.end() ? nullptr : it->second.get();
}

CefRefPtr<CefFrame> RendererBrowser::GetFrame(const CefString& name) {
  // Frames() gives a copy because GetName runs page code, which can create wrappers while the loop
  // runs.
  for (auto& frame : Frames()) {
    if (frame->IsValid() && frame->GetName() == name)
      return frame.get();
  }
  return nullptr;
}

// Counts only wrappers known so far, which are frames that had a window object or were asked for
// by id.
size_t RendererBrowser::GetFrameCount() { return frames_.size(); }

void RendererBrowser::GetFrameIdentifiers(std::vector<int64>& identifiers) {
  // Appends to the caller's vector without clearing it first.
  for (auto& entry : frames_)
    identifiers.push_back(entry.first);
}

void RendererBrowser::GetFrameNames(std::vector<CefString>& names) {
  for (auto& frame : Frames())
    names.push_back(frame->GetName());
}

bool RendererBrowser::SendProcessMessage(CefProcessId target_process,
                                         CefRefPtr<CefProcessMessage> message) {
  // Only messages to the browser process with a valid wrapper and a non-empty name are sent.
  if (target_process != PID_BROWSER || !message || !message->IsValid())
    return false;
  std::string name = message->GetName().ToString();
  if (name.empty())
    return false;
  // The arguments are copied now: later changes by the caller do not travel.
  GVariant* parameters = g_variant_ref_sink(
      cefengine::ListToGVariant(message->GetArgumentList()));
  // On the renderer thread the message goes out at once and the result reports whether the page
  // was still attached.
  if (CefCurrentlyOn(TID_RENDERER)) {
    bool sent = SendToView(name, parameters);
    g_variant_unref(parameters);
    return sent;
  }
  // The posted task holds a strong reference, so the browser outlives the post. The return value
  // is PostFunction's result, not whether the message was later sent.
  CefRefPtr<RendererBrowser> self = this;
  return cefengine::PostFunction(TID_RENDERER, [self, name, parameters] {
    self->SendToView(name, parameters);
    g_variant_unref(parameters);
  });
}

// ---------------------------------------------------------------------------
// RendererProcess

RendererProcess* RendererProcess::Get() {
  // Created on first use and never destroyed, so signal callbacks can reach it for the life of the
  // process.
  static RendererProcess* process = new RendererProcess();
  return process;
}

// Reads the vardict user data (app-module, app-factory, log-file, log-severity, command-line,
// extra-info), sets up logging and the global command line, then loads the application. It
// connects the page signals and finally calls OnRenderThreadCreated followed by
// OnWebKitInitialized. Missing or mistyped user data only logs an error, and the process runs
// without an application handler.
void RendererProcess::Initialize(WebKitWebExtension* extension,
                                 GVariant* user_data) {
  if (extension_)
    return;  // WebKit initialises an extension once per process
  // The renderer threads are started before any other setup, so PostFunction to TID_RENDERER can
  // be used from here on.
  cefengine::StartRendererThreads();
  extension_ = extension;

  std::string module;
  std::string factory;
  std::string log_file;
  int severity = LOGSEVERITY_DEFAULT;
  std::vector<std::string> argv;
  GVariant* extra_info = nullptr;
  if (user_data && g_variant_is_of_type(user_data, G_VARIANT_TYPE_VARDICT)) {
    gchar* s = nullptr;
    if (g_variant_lookup(user_data, "app-module", "s", &s)) {
      module = s;
      g_free(s);
    }
    if (g_variant_lookup(user_data, "app-factory", "s", &s)) {
      factory = s;
      g_free(s);
    }
    if (g_variant_lookup(user_data, "log-file", "s", &s)) {
      log_file = s;
      g_free(s);
    }
    gint32 level = 0;
    // Without a log-severity key the default severity stays in force.
    if (g_variant_lookup(user_data, "log-severity", "i", &level))
      severity = level;
    GVariant* cl = g_variant_lookup_value(user_data, "command-line",
                                          G_VARIANT_TYPE_STRING_ARRAY);
    if (cl) {
      gsize n = 0;
      const gchar** items = g_variant_get_strv(cl, &n);
      for (gsize i = 0; i < n; ++i)
        argv.push_back(items[i]);
      g_free(items);
      g_variant_unref(cl);
    }
    // Any value type is accepted here; ListFromGVariant turns it into the list handed to
    // OnRenderThreadCreated.
    extra_info = g_variant_lookup_value(user_data, "extra-info", nullptr);
  } else {
    LOG(ERROR) << "The web extension got no initialisation data";
  }
  // Logging is set up before the application module loads, so load failures below are written to
  // the chosen log.
  cefengine::ConfigureLogging(log_file, severity);
  if (!argv.empty())
    cefengine::SetGlobalCommandLine(argv);

  if (!module.empty() && !factory.empty()) {
    // RTLD_NOW makes unresolved symbols fail here rather than at first use; the handle is never
    // closed, so the module stays loaded for the life of the process.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      LOG(ERROR) << "Cannot load the application module " << module << ": "
                 << dlerror();
    } else {
      using Factory = CefApp* (*)();
      // The factory symbol must name a function with no arguments that returns a CefApp pointer; a
      // module without it leaves the process with no handler.
      auto make = reinterpret_cast<Factory>(dlsym(handle, factory.c_str()));
      if (!make) {
        LOG(ERROR) << "The application module " << module << " has no "
                   << factory;
      } else {
        app_ = make();
        if (app_)
          handler_ = app_->GetRenderProcessHandler();
      }
    }
  }

  // The unary plus turns each captureless lambda into a plain function pointer, which G_CALLBACK
  // needs.
  g_signal_connect(
      extension, "page-created",
      G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
        RendererProcess::Get()->OnPageCreated(page);
      }),
      nullptr);
  // Only the default script world is watched, so isolated worlds get no contexts from this layer.
  g_signal_connect(
      webkit_script_world_get_default(), "window-object-cleared",
      G_CALLBACK(+[](WebKitScriptWorld*, WebKitWebPage* page,
                     WebKitFrame* frame, gpointer) {
        RendererProcess::Get()->OnWindowObjectCleared(page, frame);
      }),
      nullptr);

  // The handler hears of the render thread and of WebKit only after both signals are connected.
  if (handler_) {
    CefRefPtr<CefListValue> extra = cefengine::ListFromGVariant(extra_info);
    handler_->OnRenderThreadCreated(extra);
    handler_->OnWebKitInitialized();
  }
  if (extra_info)
    g_variant_unref(extra_info);
}

// Creates the browser on demand when page-created was missed or the id now belongs to a different
// page object, so signal handlers can rely on a wrapper existing.
CefRefPtr<RendererBrowser> RendererProcess::BrowserFor(WebKitWebPage* page) {
  guint64 id = webkit_web_page_get_id(page);
  auto it = browsers_.find(id);
  if (it != browsers_.end() && it->second->page() == page)
    return it->second;
  OnPageCreated(page);
  it = browsers_.find(id);
  return it == browsers_.end() ? nullptr : it->second;
}

// A second call for the same page is a no-op. If the id now belongs to a different page, the old
// browser is torn down first, so OnBrowserDestroyed for it comes before OnBrowserCreated for the
// new one.
void RendererProcess::OnPageCreated(WebKitWebPage* page) {
  guint64 id = webkit_web_page_get_id(page);
  auto existing = browsers_.find(id);
  if (existing != browsers_.end()) {
    if (existing->second->page() == page)
      return;
    OnPageGone(existing->second.get());
  }
  CefRefPtr<RendererBrowser> browser = new RendererBrowser(page);
  browsers_[id] = browser;
  // The weak ref carries the raw browser pointer; the map entry keeps that object alive until
  // OnPageGone.
  g_object_weak_ref(G_OBJECT(page), OnPageFinalized, browser.get());
  g_signal_connect(page, "user-message-received",
                   G_CALLBACK(+[](WebKitWebPage* p, WebKitUserMessage* m,
                                  gpointer) -> gboolean {
                     return RendererProcess::Get()->OnUserMessage(p, m);
                   }),
                   nullptr);
  g_signal_connect(page, "console-message-sent",
                   G_CALLBACK(+[](WebKitWebPage* p, WebKitConsoleMessage* m,
                                  gpointer) {
                     RendererProcess::Get()->OnConsoleMessage(p, m);
                   }),
                   nullptr);
  g_signal_connect(page, "document-loaded",
                   G_CALLBACK(+[](WebKitWebPage* p, gpointer) {
                     RendererProcess::Get()->OnDocumentLoaded(p);
                   }),
                   nullptr);

  if (handler_)
    handler_->OnBrowserCreated(browser.get());
  // The browser process holds back its messages until this arrives.
  // [main frame id, page id]; ids beyond int range travel as doubles.
  auto id_variant = [](guint64 value) {
    // Ids up to G_MAXINT32 go as int32, larger ones as double: 5 travels as int32 5, and
    // 4294967296 as the double 4294967296.0.
    return value <= G_MAXINT32 ? g_variant_new_int32(static_cast<gint32>(value))
                               : g_variant_new_double(static_cast<double>(value));
  };
  WebKitFrame* main = MainFrameOf(page);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  // A page without a main frame reports 0 as the main frame id.
  g_variant_builder_add(&args, "v", id_variant(main ? webkit_frame_get_id(main) : 0));
  g_variant_builder_add(&args, "v", id_variant(id));
  browser->SendToView(kPageReady, g_variant_builder_end(&args));
}

// The local reference keeps the browser alive once its map entry is erased. Cached page contexts
// for this browser are dropped first, and each live frame context is released (OnContextReleased)
// before the handler hears OnBrowserDestroyed.
void RendererProcess::OnPageGone(RendererBrowser* raw) {
  CefRefPtr<RendererBrowser> browser = raw;
  for (auto it = cached_.begin(); it != cached_.end();) {
    CefRefPtr<CefBrowser> owner = it->second->GetBrowser();
    if (owner && owner->GetIdentifier() == raw->GetIdentifier())
      it = cached_.erase(it);
    else
      ++it;
  }
  for (auto& frame : browser->Frames()) {
    if (frame->context())
      ReleaseContext(frame);
  }
  auto it = browsers_.find(static_cast<guint64>(browser->GetIdentifier()));
  // The entry is erased only if it still holds this very object, since a newer browser may already
  // own the id.
  if (it != browsers_.end() && it->second.get() == raw)
    browsers_.erase(it);
  // When the page is still alive, as when OnPageCreated replaces a browser, the weak ref is
  // removed so OnPageFinalized cannot fire for a torn-down browser.
  if (browser->page())
    g_object_weak_unref(G_OBJECT(browser->page()), OnPageFinalized, raw);
  browser->Detach();
  if (handler_)
    handler_->OnBrowserDestroyed(browser.get());
}

// Runs from the frame's finalisation callback; the local reference keeps the browser alive while
// its frame map changes.
void RendererProcess::OnFrameGone(RendererBrowser* browser, int64 frame_id) {
  CefRefPtr<RendererBrowser> keep = browser;
  CefRefPtr<CefFrame> frame = browser->GetFrame(frame_id);
  if (!frame)
    return;
  // The local reference keeps the wrapper alive through ReleaseContext even after ForgetFrame
  // drops the map's reference.
  CefRefPtr<RendererFrame> rframe = static_cast<RendererFrame*>(frame.get());
  if (rframe->context())
    ReleaseContext(rframe);
  browser->ForgetFrame(frame_id);
}

void RendererProcess::OnWindowObjectCleared(WebKitWebPage* page,
                                            WebKitFrame* frame) {
  CefRefPtr<RendererBrowser> browser = BrowserFor(page);
  if (!browser)
    return;
  CefRefPtr<RendererFrame> rframe = browser->FrameFor(frame);
  // WebKit returns a new reference to the JS context, which both exit paths below must unref.
  JSCContext* jsc = webkit_frame_get_js_context(frame);
  if (!jsc)
    return;
  // window-object-cleared can repeat for a global that is still in use; a valid context over the
  // same JSC context is kept as it is.
  if (rframe->context() && rframe->context()->jsc() == jsc &&
      rframe->context()->IsValid()) {
    // The same global again: nothing was replaced.
    g_object_unref(jsc);
    return;
  }
  if (rframe->context())
    ReleaseContext(rframe);
  CreateContext(rframe, jsc);
  g_object_unref(jsc);
}

// Builds the frame's context: first the layer's listeners and DOM helpers, then the registered
// extensions, and finally OnContextCreated with the context current. The frame holds the context
// from SetContext onward, so handler calls can already reach it.
void RendererProcess::CreateContext(CefRefPtr<RendererFrame> frame,
                                    JSCContext* jsc) {
  CefRefPtr<RendererBrowser> browser =
      static_cast<RendererBrowser*>(frame->GetBrowser().get());
  CefRefPtr<V8ContextImpl> context =
      V8ContextImpl::Create(jsc, browser.get(), frame.get());
  // If Create hands back a context that reports itself invalid, it is revived before anything is
  // installed into it.
  if (!context->IsValid())
    context->Revive();

  // The layer's listeners first, then the registered extensions, then the
  // application: as in a renderer where extensions exist before any page code.
  CefRefPtr<CefV8Handler> events = new PageEventsHandler(frame);
  // natives is the object handed to the listener script as its single argument; each property
  // forwards to PageEventsHandler::Execute under its own name.
  JSCValue* natives = jsc_value_new_object(jsc, nullptr, nullptr);
  for (const char* name : {"focus", "hide", "show", "error", "console"}) {
    JSCValue* fn = MakeNativeFunction(context.get(), name, events);
    if (fn) {
      jsc_value_object_set_property(natives, name, fn);
      g_object_unref(fn);
    }
  }
  JSCValue* page_helpers = jsc_value_new_object(jsc, nullptr, nullptr);
  CefRefPtr<CefV8Exception> exception;
  // The listener source evaluates to a function; evaluating it defines nothing on the page until
  // the call below runs it.
  JSCValue* install = context->Evaluate(kPageEventsSource, kPageHelpersUrl, 1,
                                        &exception);
  if (install) {
    JSCException* failed = nullptr;
    // Any pending exception is cleared first, so one found after the call can only come from the
    // listener script.
    jsc_context_clear_exception(jsc);
    JSCValue* r = jsc_value_function_call(install, JSC_TYPE_VALUE, natives,
                                          G_TYPE_NONE);
    failed = jsc_context_get_exception(jsc);
    if (failed) {
      LOG(ERROR) << "Page listeners failed: "
                 << jsc_exception_get_message(failed);
      jsc_context_clear_exception(jsc);
    }
    if (r)
      g_object_unref(r);
    g_object_unref(install);
  } else {
    LOG(ERROR) << "Page listeners failed: "
               << (exception ? exception->GetMessage().ToString() : "");
  }
  // The DOM helper object is kept on page_helpers.dom, where VisitDOM and OnFocusEvent read it; if
  // evaluation fails, those helpers simply lack it.
  JSCValue* dom =
      context->Evaluate(kDomHelpersSource, kPageHelpersUrl, 1, nullptr);
  if (dom) {
    jsc_value_object_set_property(page_helpers, "dom", dom);
    g_object_unref(dom);
  }
  g_object_unref(natives);
  // The frame takes its own reference to page_helpers, so the local one is dropped right after.
  frame->SetContext(context, page_helpers);
  g_object_unref(page_helpers);

  InstallExtensions(context.get());

  if (handler_) {
    ScopedCurrentContext scope(context);
    handler_->OnContextCreated(browser.get(), frame.get(), context.get());
  }
}

// The frame's context is cleared before the handler runs, and set_releasing makes EnsureContext
// hand back this context during OnContextReleased instead of creating a new one. The handler is
// told only for a context that is still valid, and the context is invalidated last either way.
void RendererProcess::ReleaseContext(CefRefPtr<RendererFrame> frame) {
  CefRefPtr<V8ContextImpl> context = frame->context();
  if (!context)
    return;
  frame->ClearContext();
  if (handler_ && context->IsValid()) {
    // Asking the frame for its context now gives this one, never a new one.
    frame->set_releasing(context);
    ScopedCurrentContext scope(context);
    handler_->OnContextReleased(frame->GetBrowser(), frame.get(),
                                context.get());
    frame->set_releasing(nullptr);
  }
  context->Invalidate();
}

// Returns a valid current context, the one being released, or a released context while the frame
// is between documents. Otherwise it creates a context when the frame has none or holds one for
// another JSC context, and returns null when the frame or page is gone or WebKit has no JS
// context.
CefRefPtr<V8ContextImpl> RendererProcess::EnsureContext(
    CefRefPtr<RendererFrame> frame) {
  if (frame->context() && frame->context()->IsValid())
    return frame->context();
  if (frame->releasing())
    return frame->releasing();
  WebKitFrame* wframe = frame->webkit_frame();
  if (!wframe || !frame->IsValid())
    return nullptr;
  if (!wframe)
    return nullptr;
  // Asking WebKit for the context may create the window object, which
  // announces itself through window-object-cleared and lands above.
  JSCContext* jsc = webkit_frame_get_js_context(wframe);
  if (!jsc)
    return nullptr;
  if (V8ContextImpl::IsReleased(jsc)) {
    // The frame is between documents: the old one was let go and the new
    // one has no global object yet. Callers get the released context, whose
    // calls fail cleanly, rather than nothing.
    CefRefPtr<V8ContextImpl> released = V8ContextImpl::FindOrWrap(jsc);
    g_object_unref(jsc);
    return released;
  }
  if (!frame->context() || frame->context()->jsc() != jsc ||
      !frame->context()->IsValid()) {
    if (frame->context())
      ReleaseContext(frame);
    CreateContext(frame, jsc);
  }
  g_object_unref(jsc);
  // Can be null if creation inside CreateContext left no context on the frame.
  return frame->context();
}

// Makes sure the main frame has a context once its document has loaded, so OnContextCreated fires
// even if no script asked for one earlier.
void RendererProcess::OnDocumentLoaded(WebKitWebPage* page) {
  CefRefPtr<RendererBrowser> browser = BrowserFor(page);
  WebKitFrame* main = MainFrameOf(page);
  if (browser && main)
    EnsureContext(browser->FrameFor(main));
}

bool RendererProcess::OnUserMessage(WebKitWebPage* page,
                                    WebKitUserMessage* message) {
  CefRefPtr<RendererBrowser> browser = BrowserFor(page);
  if (!browser)
    return FALSE;
  const char* raw_name = webkit_user_message_get_name(message);
  std::string name = raw_name ? raw_name : "";
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // rfind with position 0 only tests for a prefix.
  if (name.rfind(kInternalPrefix, 0) == 0) {
    HandleInternalMessage(browser, name, parameters);
    return TRUE;
  }
  // Returning TRUE marks the message handled, so messages with no application handler are
  // swallowed.
  if (!handler_)
    return TRUE;
  CefRefPtr<CefProcessMessage> cef_message = cefengine::MakeProcessMessage(
      name, cefengine::ListFromGVariant(parameters), true);
  handler_->OnProcessMessageReceived(browser.get(), PID_BROWSER, cef_message);
  return TRUE;
}

void RendererProcess::HandleInternalMessage(CefRefPtr<RendererBrowser> browser,
                                            const std::string& name,
                                            GVariant* parameters) {
  // Payload: [code, script url, start line, frame id as text]. An empty, unparsable or unknown
  // frame id falls back to the main frame, and ExecuteJavaScript reports errors to the console.
  if (name == kExecuteJavaScript) {
    // [code, script url, start line, frame id as text ("" = main frame)]
    CefRefPtr<CefListValue> args = cefengine::ListFromGVariant(parameters);
    CefRefPtr<CefFrame> frame;
    if (args->GetSize() > 3 && !args->GetString(3).empty()) {
      if (const auto id = foundation::text::parse_integer<int64>(
              args->GetString(3).ToString()))
        frame = browser->GetFrame(*id);
    }
    if (!frame)
      frame = browser->GetMainFrame();
    if (frame)
      frame->ExecuteJavaScript(args->GetString(0), args->GetString(1),
                               args->GetInt(2));
    return;
  }
  VLOG(1) << "Unknown layer message " << name;
}

// Relays only messages from other sources (network, security and the like) with their WebKit level
// mapped by ConsoleSeverity; a missing text or source id becomes an empty string.
void RendererProcess::OnConsoleMessage(WebKitWebPage* page,
                                       WebKitConsoleMessage* message) {
  CefRefPtr<RendererBrowser> browser = BrowserFor(page);
  if (!browser)
    return;
  // Page console calls and uncaught errors already arrive through the page's
  // console hook; taking them here too would report each one twice.
  switch (webkit_console_message_get_source(message)) {
    case WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API:
    case WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT:
      return;
    default:
      break;
  }
  const char* text = webkit_console_message_get_text(message);
  const char* source = webkit_console_message_get_source_id(message);
  SendConsole(browser.get(),
              ConsoleSeverity(webkit_console_message_get_level(message)),
              text ? text : "", source ? source : "",
              static_cast<int>(webkit_console_message_get_line(message)));
}

// Builds an array of variants in the fixed order [level, message, source, line] and hands it to
// the browser's SendToView, which drops it if the page is detached.
void RendererProcess::SendConsole(RendererBrowser* browser, int level,
                                  const std::string& message,
                                  const std::string& source, int line) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&args, "v", g_variant_new_int32(level));
  g_variant_builder_add(&args, "v", g_variant_new_string(message.c_str()));
  g_variant_builder_add(&args, "v", g_variant_new_string(source.c_str()));
  g_variant_builder_add(&args, "v", g_variant_new_int32(line));
  browser->SendToView(kConsole, g_variant_builder_end(&args));
}

// Reports focus only for frames that still hold a context. A non-null node also records this frame
// as the focused one, and a null node keeps the previously focused frame. The handler is told only
// when FocusChanged sees a different frame or node pointer.
void RendererProcess::OnFocusEvent(CefRefPtr<RendererFrame> frame,
                                   JSCValue* node) {
  CefRefPtr<RendererBrowser> browser =
      static_cast<RendererBrowser*>(frame->GetBrowser().get());
  if (!browser || !frame->context())
    return;
  if (node)
    browser->SetFocusedFrame(frame->GetIdentifier());
  if (!browser->FocusChanged(frame->GetIdentifier(), node))
    return;
  if (!handler_)
    return;
  CefRefPtr<DOMNodeImpl> dom_node;
  if (node) {
    JSCValue* dom = frame->page_helpers()
                        ? jsc_value_object_get_property(frame->page_helpers(), "dom")
                        : nullptr;
    // The node is wrapped with the frame's dom helper, or with null when the frame has none.
    dom_node = new DOMNodeImpl(frame->context(), dom, node);
    if (dom)
      g_object_unref(dom);
  }
  handler_->OnFocusedNodeChanged(browser.get(), frame.get(), dom_node.get());
  // The node wrapper is invalidated as soon as the handler returns, so it is only usable inside
  // OnFocusedNodeChanged.
  if (dom_node)
    dom_node->Invalidate();
}

void RendererProcess::OnPageHide(CefRefPtr<RendererFrame> frame,
                                 JSCContext* ctx, bool persisted) {
  CefRefPtr<V8ContextImpl> context = frame->context();
  // Reports from a context other than the frame's current one are stale and ignored.
  if (!context || context->jsc() != ctx)
    return;
  // A persisted page keeps its context in cached_, keyed by its JSC context, so OnPageShow can
  // bring it back; the context is released either way.
  if (persisted)
    cached_[ctx] = context;
  ReleaseContext(frame);
}

// Acts only for JSC contexts stored by OnPageHide. A new context is created over the same JSC
// context unless the frame already holds a valid one for it, and creating it fires
// OnContextCreated again.
void RendererProcess::OnPageShow(CefRefPtr<RendererFrame> frame,
                                 JSCContext* ctx) {
  // Back from the page cache: the document (and its context) lives again.
  auto it = cached_.find(ctx);
  if (it == cached_.end())
    return;
  cached_.erase(it);
  if (frame->context() && frame->context()->jsc() == ctx &&
      frame->context()->IsValid())
    return;
  if (frame->context())
    ReleaseContext(frame);
  CreateContext(frame, ctx);
}

void RendererProcess::OnPageConsole(CefRefPtr<RendererFrame> frame, int level,
                                    const std::string& text,
                                    const std::string& stack) {
  CefRefPtr<CefBrowser> browser = frame->GetBrowser();
  if (!browser)
    return;
  // The first frame of the page's own code is where the call came from.
  std::string source;
  int line = 0;
  CefRefPtr<CefV8StackTrace> trace = StackTraceFromString(stack, 16);
  for (int i = 0; i < trace->GetFrameCount(); ++i) {
    CefRefPtr<CefV8StackFrame> f = trace->GetFrame(i);
    std::string script = f->GetScriptName().ToString();
    if (script.empty() || script.rfind(kPageHelpersUrl, 0) == 0)
      continue;
    source = script;
    line = f->GetLineNumber();
    break;
  }
  if (source.empty())
    source = frame->GetURL().ToString();
  SendConsole(static_cast<RendererBrowser*>(browser.get()), level, text, source,
              line);
}

// Needs five arguments from the error listener: message, file, line, column, stack. A message such
// as "boom" is sent as "Uncaught boom", and one already starting with "Uncaught" is left alone.
void RendererProcess::OnPageError(CefRefPtr<RendererFrame> frame,
                                  JSCContext* ctx, const CefV8ValueList& args) {
  CefRefPtr<V8ContextImpl> context = frame->context();
  if (!context || context->jsc() != ctx || args.size() < 5)
    return;
  std::string message = args[0]->GetStringValue().ToString();
  if (message.rfind("Uncaught", 0) != 0)
    message = "Uncaught " + message;
  // Shown on the console as the engine would show it.
  CefRefPtr<CefBrowser> browser = frame->GetBrowser();
  if (browser) {
    SendConsole(static_cast<RendererBrowser*>(browser.get()), LOGSEVERITY_ERROR,
                message, args[1]->GetStringValue().ToString(),
                args[2]->GetIntValue());
  }
  if (!handler_)
    return;
  // The column from the page counts from 1 and is stored counting from 0: column 5 becomes 4, and
  // column 0 (unknown) stays 0 rather than -1.
  CefRefPtr<CefV8Exception> exception = new V8ExceptionImpl(
      message, "", args[1]->GetStringValue().ToString(), args[2]->GetIntValue(),
      std::max(0, args[3]->GetIntValue() - 1));
  // Up to 64 stack frames are parsed from the error's stack text.
  CefRefPtr<CefV8StackTrace> trace =
      StackTraceFromString(args[4]->GetStringValue().ToString(), 64);
  handler_->OnUncaughtException(frame->GetBrowser(), frame.get(), context.get(),
                                exception, trace);
}

}  // namespace cef_renderer
