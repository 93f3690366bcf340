/*
 * Wraps one WebKit web page as a CefBrowser in the renderer. It keeps a map from WebKit frame id
 * to RendererFrame wrappers, which FrameFor fills and ForgetFrame or Detach empties. Navigation
 * calls become short scripts run in the main frame, and process messages become WebKit user
 * messages sent to the view. Every method that touches page_ or frames_ checks that it runs on the
 * renderer thread; SendProcessMessage may be called from elsewhere and posts its work there. After
 * Detach, page_ is null, so SendToView fails and GetMainFrame and HasDocument return nothing.
 */
#include "src/renderer/render_process.h"

#include "include/wrapper/cef_helpers.h"
#include "src/common/threads.h"
#include "src/common/value_gvariant.h"

namespace cef_renderer {

WebKitFrame* MainFrameOf(WebKitWebPage* page)
{
    CEF_REQUIRE_RENDERER_THREAD();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// id_ is the page id narrowed to int; IsSame compares it with another browser's GetIdentifier.
RendererBrowser::RendererBrowser(WebKitWebPage* page) : page_(page), id_(static_cast<int>(webkit_web_page_get_id(page)))
{
    CEF_REQUIRE_RENDERER_THREAD();
}

RendererBrowser::~RendererBrowser()
{
    // focus_node_ holds the reference taken in FocusChanged.
    if (focus_node_)
        g_object_unref(focus_node_);
}

CefRefPtr<RendererFrame> RendererBrowser::FindFrame(WebKitFrame* frame)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto it = frames_.find(static_cast<int64>(webkit_frame_get_id(frame)));
    return it == frames_.end() ? nullptr : it->second;
}

CefRefPtr<RendererFrame> RendererBrowser::FrameFor(WebKitFrame* frame)
{
    CEF_REQUIRE_RENDERER_THREAD();
    int64 id = static_cast<int64>(webkit_frame_get_id(frame));
    auto it = frames_.find(id);
    // The same id with the same WebKitFrame object reuses the wrapper. An id that now names a
    // different WebKitFrame object gets a new wrapper.
    if (it != frames_.end() && it->second->webkit_frame() == frame)
        return it->second;
    CefRefPtr<RendererFrame> made = new RendererFrame(this, frame);
    if (it != frames_.end()) {
        // A new wrapper for the same frame: keep the state that belongs to it.
        made->SetContext(it->second->context(), it->second->page_helpers());
        // Detach drops the old wrapper's weak reference, so finalizing the old WebKitFrame no
        // longer reports this id as gone after the new wrapper has taken it.
        it->second->Detach();
    }
    frames_[id] = made;
    return made;
}

void RendererBrowser::ForgetFrame(int64 id)
{
    CEF_REQUIRE_RENDERER_THREAD();
    frames_.erase(id);
}

std::vector<CefRefPtr<RendererFrame>> RendererBrowser::Frames()
{
    CEF_REQUIRE_RENDERER_THREAD();
    std::vector<CefRefPtr<RendererFrame>> out;
    for (auto& entry : frames_)
        out.push_back(entry.second);
    return out;
}

void RendererBrowser::Detach()
{
    CEF_REQUIRE_RENDERER_THREAD();
    for (auto& entry : frames_)
        entry.second->Detach();
    frames_.clear();
    // With page_ null, every frame's IsValid turns false and sending to the view fails.
    page_ = nullptr;
}

bool RendererBrowser::SendToView(const std::string& name, GVariant* parameters)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Without a page the parameters are still consumed: a floating variant is sunk and freed,
    // while a caller's own reference is left as it was.
    if (!page_) {
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return false;
    }
    WebKitUserMessage* message = webkit_user_message_new(name.c_str(), parameters);
    // The message is sent without a reply callback, so true only means it was handed to WebKit.
    webkit_web_page_send_message_to_view(page_, message, nullptr, nullptr, nullptr);
    return true;
}

bool RendererBrowser::FocusChanged(int64 frame, JSCValue* node)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Returns false when neither the frame id nor the node changed; true means the stored focus
    // was replaced.
    if (frame == focus_frame_ && node == focus_node_)
        return false;
    if (focus_node_)
        g_object_unref(focus_node_);
    focus_node_ = node ? JSC_VALUE(g_object_ref(node)) : nullptr;
    focus_frame_ = frame;
    return true;
}

void RendererBrowser::RunInMain(const std::string& code)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<CefFrame> main = GetMainFrame();
    if (main)
        main->ExecuteJavaScript(code, "", 1);
}

bool RendererBrowser::CanGoBack()
{
    return false;
}
void RendererBrowser::GoBack()
{
    RunInMain("history.back()");
}
bool RendererBrowser::CanGoForward()
{
    return false;
}
void RendererBrowser::GoForward()
{
    RunInMain("history.forward()");
}
void RendererBrowser::Reload()
{
    RunInMain("location.reload()");
}
void RendererBrowser::ReloadIgnoreCache()
{
    // Runs the same script as Reload.
    RunInMain("location.reload()");
}
void RendererBrowser::StopLoad()
{
    RunInMain("window.stop()");
}

bool RendererBrowser::IsSame(CefRefPtr<CefBrowser> that)
{
    return that && that->GetIdentifier() == id_;
}

bool RendererBrowser::HasDocument()
{
    CEF_REQUIRE_RENDERER_THREAD();
    return page_ && webkit_web_page_get_uri(page_) != nullptr;
}

CefRefPtr<CefFrame> RendererBrowser::GetMainFrame()
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!page_)
        return nullptr;
    WebKitFrame* main = MainFrameOf(page_);
    // FrameFor creates or refreshes the wrapper, so asking for the main frame also registers it in
    // frames_.
    return main ? FrameFor(main).get() : nullptr;
}

CefRefPtr<CefFrame> RendererBrowser::GetFocusedFrame()
{
    CEF_REQUIRE_RENDERER_THREAD();
    // A focused id that is missing from frames_, or whose frame is no longer valid, falls back to
    // the main frame.
    auto it = frames_.find(focused_frame_);
    if (it != frames_.end() && it->second->IsValid())
        return it->second.get();
    return GetMainFrame();
}

CefRefPtr<CefFrame> RendererBrowser::GetFrame(int64 identifier)
{
    CEF_REQUIRE_RENDERER_THREAD();
    auto it = frames_.find(identifier);
    return it == frames_.end() ? nullptr : it->second.get();
}

CefRefPtr<CefFrame> RendererBrowser::GetFrame(const CefString& name)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Loops over a copy from Frames(), which holds a reference to each frame while GetName runs
    // script in it; the first valid frame with a matching name wins.
    for (auto& frame : Frames()) {
        if (frame->IsValid() && frame->GetName() == name)
            return frame.get();
    }
    return nullptr;
}

size_t RendererBrowser::GetFrameCount()
{
    CEF_REQUIRE_RENDERER_THREAD();
    return frames_.size();
}

void RendererBrowser::GetFrameIdentifiers(std::vector<int64>& identifiers)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // Appends to whatever the caller passed in; the vector is not cleared first.
    for (auto& entry : frames_)
        identifiers.push_back(entry.first);
}

void RendererBrowser::GetFrameNames(std::vector<CefString>& names)
{
    CEF_REQUIRE_RENDERER_THREAD();
    for (auto& frame : Frames())
        names.push_back(frame->GetName());
}

bool RendererBrowser::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message)
{
    // Only a valid message with a non-empty name, addressed to the browser process, is sent.
    if (target_process != PID_BROWSER || !message || !message->IsValid())
        return false;
    std::string name = message->GetName().ToString();
    if (name.empty())
        return false;
    // The arguments are copied now: later changes by the caller do not travel.
    GVariant* parameters = g_variant_ref_sink(cefengine::ListToGVariant(message->GetArgumentList()));
    // On the renderer thread the send happens at once and its result is returned.
    if (CefCurrentlyOn(TID_RENDERER)) {
        bool sent = SendToView(name, parameters);
        g_variant_unref(parameters);
        return sent;
    }
    // Off that thread, self keeps this browser alive until the posted task runs, and the task owns
    // the parameters reference. The return value then comes from PostFunction, not from the send.
    CefRefPtr<RendererBrowser> self = this;
    return cefengine::PostFunction(TID_RENDERER, [self, name, parameters] {
        self->SendToView(name, parameters);
        g_variant_unref(parameters);
    });
}

}  // namespace cef_renderer
