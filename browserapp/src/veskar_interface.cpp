/*
 * Connects the browser process to its host over standard input and output. startPipeLink starts a
 * reader thread that reads frames with readMessageFromPipe and parses each one as a window
 * message. A new_window message registers a window, and any other message is posted as a closure
 * to the UI thread for a registered window. Outgoing frames pass through sendRaw into a bounded
 * FrameWriter on descriptor 1, guarded by stdoutMutex_. The window registry, the allowed
 * certificates and the proxy credentials share linkMutex_. A closed pipe or a vanished host
 * process leads to endForHost, which closes every window and quits the loop. stopPipeLink must run
 * before the engine shuts down.
 */
#include "cefclient_messages.pb.h"  // before any Xlib header
#include "veskar_interface.h"

#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>

#include "app_settings.h"
#include "client_handler.h"
#include "descriptor_headroom.h"
#include "cefclient_utils.h"
#include "frame_writer.h"
#include "host_message_checks.h"
#include "include/base/cef_logging.h"
#include "main_message_loop.h"
#include "names.h"
#include "startup_options.h"
#include "stdin_reader.h"
#include "window_event_handler.h"

namespace client {
namespace {

using Message = cefclient_messages::windowMessage;

// Runs fn on the UI thread. A loop that is already gone makes this a no-op.
void postToUi(std::function<void()> fn)
{
    MainMessageLoop* loop = MainMessageLoop::Get();
    if (loop == nullptr)
        return;
    loop->PostClosure(base::Closure(std::move(fn)));
}

std::string withoutLineBreaks(std::string text)
{
    // Both CR and LF are removed, so a certificate text matches whatever line breaks it was sent
    // with; for example "AB\r\nCD" becomes "ABCD".
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }), text.end());
    return text;
}

// Adapts pipeReaderLoop to Poco::Thread; link_ is not owned, and the runnable lives in
// pipeRunnable_ for as long as the thread does.
class PipeRunnable : public Poco::Runnable {
public:
    explicit PipeRunnable(veskar_interface* link) : link_(link) {}
    void run() override { link_->pipeReaderLoop(); }

private:
    veskar_interface* link_;
};

}  // namespace

veskar_interface* veskar_interface::getInstance()
{
    // The instance is built on the first call; initialisation of a function-local static is
    // thread-safe in C++11.
    static veskar_interface* instance = new veskar_interface();
    return instance;
}

veskar_interface::veskar_interface() = default;

veskar_interface::~veskar_interface()
{
    stopPipeLink();
}

void veskar_interface::startPipeLink()
{
    CefRefPtr<CefCommandLine> commandLine = AppGetCommandLine();
    // Only host mode opens the pipes; a stand-alone process returns here without making
    // stdoutWriter_, so sendRaw refuses every frame.
    if (!commandLine || !commandLine->HasSwitch("from-webwindow"))
        return;
    if (commandLine->HasSwitch("processid")) {
        // The value was checked at start-up; a bad one never gets here.
        const auto pid = browserapp::parseProcessId(commandLine->GetSwitchValue("processid").ToString(), nullptr);
        if (pid)
            setHostProcessId(static_cast<std::uint64_t>(*pid));
    }
    // Set before the thread starts, so the reader's loop condition holds on its first test.
    readerRunning_ = true;
    // A host that reads slowly must not stall the windows: frames wait in a
    // bounded queue, and one that does not fit is dropped with a warning.
    stdoutWriter_ = std::make_unique<cefclient_utils::FrameWriter>(1, cefclient_utils::FrameWriter::Limits{});
    // Enabled only after stdoutWriter_ exists, because sendRaw needs both before it sends.
    pipeEnabled_ = true;
    stdinBuf_ = std::make_unique<browserapp::InterruptibleFdBuf>(0);
    pipeRunnable_ = std::make_unique<PipeRunnable>(this);
    pipeThread_ = std::make_unique<Poco::Thread>("CEFPipeHandler");
    pipeThread_->start(*pipeRunnable_);
    // The first frame the host gets is the bare ProcessCreated name; it is sent once the reader is
    // running, so the host's first replies already have a reader.
    sendEvent(0, cefclient_utils::kProcessCreated);
}

void veskar_interface::stopPipeLink()
{
    // The flag is cleared first: pipeReaderLoop reports a lost host only while readerRunning_ is
    // still true, so a requested stop is not mistaken for the host leaving.
    readerRunning_ = false;
    if (livenessTimer_) {
        livenessTimer_->stop();
        timerRunning_ = false;
    }
    if (stdinBuf_)
        stdinBuf_->interrupt();
    // The join cannot wait on the host, because interrupt makes a blocked read return as if at end
    // of stream.
    if (pipeThread_ && pipeThread_->isRunning())
        pipeThread_->join();
    if (stdoutWriter_) {
        constexpr long kFinalFramesMs = 2000;
        // Allows up to 2000 ms for queued frames, such as a final closePipes, to reach the host
        // before the writer closes.
        if (!stdoutWriter_->drain(kFinalFramesMs))
            LOG(WARNING) << "Frames to the host were dropped at exit";
        // Cleared before close so that a later sendRaw returns false instead of using a closed
        // writer.
        pipeEnabled_ = false;
        stdoutWriter_->close();
    }
}

void veskar_interface::pipeReaderLoop()
{
    std::istream in(stdinBuf_.get());
    // The stream fails at end of stream, which both a closed host pipe and an interrupt produce.
    while (readerRunning_ && in) {
        std::string payload;
        cefclient_utils::readMessageFromPipe(in, payload);
        // Checked again after the read, because a stop can arrive while the read is blocked; the
        // frame in hand is then dropped rather than dispatched.
        if (!in || !readerRunning_)
            break;
        dispatchHostMessage(payload);
    }
    LOG(INFO) << "Host pipe reader ended";
    // Not asked to stop: the host's end of the pipe has closed, so no host
    // drives the windows any more.
    if (readerRunning_)
        endForHost("The host's pipe has ended");
}

void veskar_interface::dispatchHostMessage(const std::string& payload)
{
    if (payload.empty())
        return;
    Message message;
    if (!message.ParseFromString(payload)) {
        VLOG(1) << "Ignoring a frame that is not a window message (" << payload.size() << " bytes)";
        return;
    }
    // new_window and allow_certificate are handled before the window lookup: the first names a
    // window that does not exist yet, and the second applies to the whole process.
    if (message.has_new_window()) {
        createWindow(message);
        return;
    }
    if (message.has_allow_certificate()) {
        addAllowedCertificate(message.allow_certificate().certificate());
        return;
    }
    // findWindow returns a counted reference, so the window stays alive inside the posted closure
    // even if it is unregistered before the closure runs.
    CefRefPtr<NativeWindow> window = findWindow(message.window_id());
    if (!window) {
        LOG(WARNING) << "Ignoring a message for window " << message.window_id() << ": there is no such window";
        return;
    }
    const std::string problem = browserapp::commandProblem(message);
    if (!problem.empty()) {
        LOG(WARNING) << "Ignoring a message for window " << message.window_id() << ": " << problem;
        return;
    }

    // Only one branch runs per message. Each branch copies its values out of the message, because
    // the closure runs later on the UI thread after message is gone.
    if (message.has_set_url()) {
        const std::string url = message.set_url().url();
        postToUi([window, url] { window->setURL(url); });
    } else if (message.has_set_title()) {
        const std::string title = message.set_title().title();
        postToUi([window, title] { window->setTitle(title); });
    } else if (message.has_set_zoom_level()) {
        const int level = message.set_zoom_level().zoom_level();
        postToUi([window, level] { window->setZoomLevel(level); });
    } else if (message.has_set_icon()) {
        const std::string path = message.set_icon().icon_path();
        postToUi([window, path] { window->setIcon(path); });
    } else if (message.has_set_position()) {
        const auto& p = message.set_position();
        const CefRect rect(p.x(), p.y(), p.width(), p.height());
        postToUi([window, rect] { window->setPosition(rect); });
    } else if (message.has_set_outer_position()) {
        const auto& p = message.set_outer_position();
        const CefRect rect(p.x(), p.y(), p.width(), p.height());
        postToUi([window, rect] { window->setOuterPosition(rect); });
    } else if (message.has_set_max_size()) {
        const CefSize size(message.set_max_size().width(), message.set_max_size().height());
        postToUi([window, size] { window->setMaxSize(size); });
    } else if (message.has_set_min_size()) {
        const CefSize size(message.set_min_size().width(), message.set_min_size().height());
        postToUi([window, size] { window->setMinSize(size); });
    } else if (message.has_set_on_top()) {
        const bool onTop = message.set_on_top().on_top();
        postToUi([window, onTop] { window->setWindowOnTop(onTop); });
    } else if (message.has_set_drag_drop()) {
        const bool enabled = message.set_drag_drop().enabled();
        postToUi([window, enabled] { window->enableDragDrop(enabled); });
    } else if (message.has_set_command()) {
        // Built once. The lookup is a linear, case-sensitive exact match, so "Minimize" is logged
        // as unknown.
        static const std::vector<std::pair<const char*, void (*)(NativeWindow*)>> kCommands = {
            {"minimize", [](NativeWindow* w) { w->minimize(); }},
            {"maximize", [](NativeWindow* w) { w->maximize(); }},
            {"restore", [](NativeWindow* w) { w->restore(); }},
            {"fullscreen", [](NativeWindow* w) { w->fullscreen(); }},
            {"bringToFront", [](NativeWindow* w) { w->bringToFront(); }},
            {"show", [](NativeWindow* w) { w->setVisible(true); }},
            {"hide", [](NativeWindow* w) { w->setVisible(false); }},
            {"stopDownload", [](NativeWindow* w) { w->stopDownload(); }},
            {"setActivateCurrentWindow", [](NativeWindow* w) { w->disableWindow(false); }},
            {"setDeactivateCurrentWindow", [](NativeWindow* w) { w->disableWindow(true); }},
            {"EnableResizing", [](NativeWindow* w) { w->setResizable(true); }},
            {"DisableResizing", [](NativeWindow* w) { w->setResizable(false); }},
            {"close", [](NativeWindow* w) { w->closeBrowser(); }},
            {"enablePopUpWindow", [](NativeWindow* w) { w->enablePopUpWindow(); }},
            {"GetPosition", [](NativeWindow* w) { w->getPositionForVeskar(); }},
            {"GetOuterPosition", [](NativeWindow* w) { w->getOuterPositionForVeskar(); }},
            {"getScreenshot", [](NativeWindow* w) { w->getScreenshot(); }},
        };
        const std::string& word = message.set_command().command();
        const auto known = std::find_if(kCommands.begin(), kCommands.end(),
                                        [&word](const auto& entry) { return word == entry.first; });
        if (known == kCommands.end()) {
            LOG(WARNING) << "Ignoring the unknown command \"" << word << "\" for window " << message.window_id();
        } else {
            auto fn = known->second;
            // fn is a plain function pointer and is captured by value with the window reference.
            postToUi([window, fn] { fn(window.get()); });
        }
    } else if (message.has_execute_js()) {
        const std::string script = message.execute_js().script();
        const std::uint64_t scriptId = message.execute_js().script_id();
        // The handler is found now, on the reader thread. On the UI thread, scriptQueued gets
        // scriptId before executeJS runs; a null handler skips that step, but the script still
        // runs.
        scoped_refptr<WindowEventHandler> sink = findHandler(message.window_id());
        postToUi([window, sink, script, scriptId] {
            if (sink)
                sink->scriptQueued(scriptId);
            window->executeJS(script);
        });
    } else if (message.has_set_download_dir()) {
        const std::string dir = message.set_download_dir().directory();
        postToUi([window, dir] { window->setDownloadPath(dir); });
    } else if (message.has_print_to_pdf()) {
        const std::string path = message.print_to_pdf().file_path();
        postToUi([window, path] { window->printToPDF(path); });
    } else if (message.has_set_all_windows_activated()) {
        const bool activated = message.set_all_windows_activated().activated();
        postToUi([window, activated] { window->handleAllWindowsActivated(activated); });
    } else if (message.has_set_window_modal()) {
        const bool modal = message.set_window_modal().modal();
        postToUi([window, modal] { window->handleWindowModal(modal); });
    }
}

void veskar_interface::createWindow(const Message& message)
{
    const auto& request = message.new_window();
    const int id = message.window_id();
    // The id is checked again under the lock by addWindow, because another thread, for example a
    // pop-up creation, can register an id in between.
    if (findWindow(id)) {
        LOG(WARNING) << "Ignoring newWindow for window " << id << ": the id is in use";
        return;
    }
    if (request.has_proxy_auth()) {
        // The credentials are process-wide: the last newWindow that carries proxy_auth replaces
        // them, even if this window is then refused.
        std::lock_guard<std::mutex> lock(linkMutex_);
        proxyUser_ = request.proxy_auth().user();
        proxyPassword_ = request.proxy_auth().password();
    }
    // Checked before anything is made, so a refused window leaves nothing registered.
    const std::string shortage = browserapp::descriptorShortage();
    if (!shortage.empty()) {
        // Refused rather than have the engine abort the process, with every
        // window in it, for want of a descriptor. The host takes the reason
        // from standard error, which it reads.
        // One write: a log line of another thread cannot cut it.
        const std::string line = "VESKARWindow: window " + std::to_string(id) + " was not created: " + shortage + "\n";
        std::cerr << line << std::flush;
        Message refused;
        refused.set_window_id(id);
        // The host learns of the refusal through a set_command frame with the word
        // windowNotCreated for the same id.
        refused.mutable_set_command()->set_command("windowNotCreated");
        sendRaw(refused.SerializeAsString());
        return;
    }
    int origin = 0, width = 0, height = 0;
    // The corrected origin and size are used in every case; a problem is only logged.
    const std::string problem = browserapp::newWindowProblem(request, origin, width, height);
    if (!problem.empty())
        LOG(WARNING) << "newWindow for window " << id << ": " << problem;
    scoped_refptr<WindowEventHandler> handler(new WindowEventHandler());
    handler->setId(id);
    scoped_refptr<NativeWindow> window =
        NativeWindow::makeNativeWindow(id, handler.get(), request.exchange_uri(), request.parent_window_id());
    // newWindowProblem has kept origin within 0 to 2, so the cast always names a defined value.
    window->setOrigin(static_cast<_windowOrigin>(origin));
    // hostProcessId_ stays 0 when no processid switch was given.
    window->setVeskarProcessID(static_cast<unsigned long>(hostProcessId_.load()));
    CefRefPtr<NativeWindow> ref(window.get());
    if (!addWindow(ref, handler))
        return;
    const std::string url = request.url();
    // x and y come from the request unchanged; only width and height are corrected.
    const CefRect rect(request.x(), request.y(), width, height);
    const bool visible = request.visible();
    const std::string type = request.window_type();
    const std::string cachePath = request.cache_path();
    const bool zoom = request.zoom_enabled();
    // Registration happens on the reader thread, before newWindow runs on the UI thread, so later
    // messages for this id already find the window.
    postToUi([ref, url, rect, visible, type, cachePath, zoom] {
        ref->newWindow(url, rect, visible, type, cachePath, zoom);
    });
}

bool veskar_interface::sendRaw(std::string payload)
{
    // stdoutMutex_ serialises senders on several threads and keeps the pipeEnabled_ test and the
    // send together.
    Poco::Mutex::ScopedLock lock(stdoutMutex_);
    if (!pipeEnabled_ || !stdoutWriter_)
        return false;
    // The size is taken before the move so that the warning can report it.
    const std::size_t size = payload.size();
    switch (stdoutWriter_->send(std::move(payload))) {
        case cefclient_utils::FrameWriter::Outcome::queued: return true;
        case cefclient_utils::FrameWriter::Outcome::full:
            LOG(WARNING) << "The host reads too slowly; a frame of " << size << " bytes was dropped";
            return false;
        // Any outcome other than queued or full counts as the host being gone; pipeEnabled_ stays
        // false, so every later call returns false without writing.
        default:
            // The host has gone: write no more.
            pipeEnabled_ = false;
            LOG(WARNING) << "Writing to the host failed; no further frames are sent";
            return false;
    }
}

void veskar_interface::sendEvent(int windowId, const std::string& eventName)
{
    // These two events go out as bare names rather than window messages; the window-closed event
    // is wrapped as a windowClosingEvent command, and any other name is ignored.
    if (eventName == cefclient_utils::kProcessCreated || eventName == cefclient_utils::kClosePipes) {
        sendRaw(eventName);
    } else if (eventName == javascript_commands::kHandleWindowClosedCommand) {
        Message message;
        message.set_window_id(windowId);
        message.mutable_set_command()->set_command("windowClosingEvent");
        sendRaw(message.SerializeAsString());
    }
}

void veskar_interface::setHostProcessId(std::uint64_t pid)
{
    // Stored even when 0, which means no host is watched and no timer is started.
    hostProcessId_ = pid;
    if (pid == 0)
        return;
    livenessCallback_ =
        std::make_unique<Poco::TimerCallback<veskar_interface>>(*this, &veskar_interface::hostLivenessTick);
    // The first tick comes at once, then one every 250 ms on Poco's timer thread.
    livenessTimer_ = std::make_unique<Poco::Timer>(0, 250);
    timerRunning_ = true;
    livenessTimer_->start(*livenessCallback_);
}

void veskar_interface::hostLivenessTick(Poco::Timer& timer)
{
    const auto pid = static_cast<pid_t>(hostProcessId_.load());
    if (pid <= 0)
        return;
    // Only "no such process" means the host has gone; EPERM means it exists.
    if (kill(pid, 0) == 0 || errno != ESRCH)
        return;
    // restart(0) sets a zero periodic interval, so no tick follows this one.
    timer.restart(0);
    timerRunning_ = false;
    endForHost("Host process " + std::to_string(pid) + " has gone");
}

void veskar_interface::endForHost(const std::string& why)
{
    // exchange lets only the first caller continue, whether that is the reader or the liveness
    // timer.
    if (hostGone_.exchange(true))
        return;
    LOG(INFO) << why << "; closing every window";
    postToUi([this] {
        // Decided on the UI thread, after the creations already posted there.
        if (windowCount() == 0) {
            // With no windows, the loop quits at once, since no window close would ever end it.
            if (MainMessageLoop* loop = MainMessageLoop::Get())
                loop->Quit();
            return;
        }
        // Each closed window reaches onWindowClosed, which quits on the last one; the 3000 ms
        // timer quits anyway if some window never closes.
        closeAllWindows();
        constexpr guint kHostGoneGraceMs = 3000;
        g_timeout_add(
            kHostGoneGraceMs,
            [](gpointer) -> gboolean {
                if (MainMessageLoop* loop = MainMessageLoop::Get())
                    loop->Quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    });
}

void veskar_interface::closeAllWindows()
{
    // The copy keeps linkMutex_ held only briefly, and onWindowClosed may erase entries while the
    // posts are made.
    decltype(windows_) copy;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        copy = windows_;
    }
    for (auto& entry : copy) {
        CefRefPtr<NativeWindow> window = entry.first;
        // A window whose getHandler returns null gets no close request.
        if (window && window->getHandler())
            postToUi([window] { window->closeBrowser(); });
    }
}

bool veskar_interface::createPopupWindow(int openerId, const CefString& targetUrl, const CefPopupFeatures& features,
                                         CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client)
{
    // Seeded once; the draws below are made under linkMutex_, so concurrent pop-ups do not share
    // the generator unguarded.
    static std::minstd_rand random(static_cast<unsigned>(std::random_device{}()));
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        std::vector<int> free;
        // Pop-up ids range from 1000 to 1099. With 1000 and 1001 in use, 98 candidates remain and
        // one is drawn at random; with all 100 in use, the pop-up is refused.
        for (int candidate = 1000; candidate < 1100; ++candidate) {
            const bool used = std::any_of(windows_.begin(), windows_.end(),
                                          [candidate](const auto& e) { return e.first->getID() == candidate; });
            if (!used)
                free.push_back(candidate);
        }
        if (free.empty()) {
            LOG(WARNING) << "Refusing a pop-up of window " << openerId << ": no pop-up id is free";
            return false;
        }
        id = free[random() % free.size()];
    }
    // Features the page did not set default to position 0, 0 and size 600 x 400.
    const CefRect rect(features.xSet ? features.x : 0, features.ySet ? features.y : 0,
                       features.widthSet ? features.width : 600, features.heightSet ? features.height : 400);
    scoped_refptr<WindowEventHandler> handler(new WindowEventHandler());
    handler->setId(id);
    scoped_refptr<NativeWindow> window = NativeWindow::makeNativeWindow(id, handler.get(), "", 0);
    window->setOrigin(static_cast<_windowOrigin>(0));
    std::string url = targetUrl.ToString();
    if (url.empty())
        url = "about:blank";
    window->setPoUpData(url, rect, openerId);
    CefRefPtr<NativeWindow> ref(window.get());
    // The lock was released after the id was chosen, so addWindow checks it again and the pop-up
    // is refused if the id was taken meanwhile.
    if (!addWindow(ref, handler))
        return false;
    // Fills windowInfo and client, the out-parameters the engine uses to create the pop-up
    // browser.
    window->preparePopUpBrowser(TempWindowX11::GetWindowHandle(), windowInfo, client);
    return true;
}

void veskar_interface::onWindowClosed(const WindowEventHandler* sink)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        // Matched by handler identity, not by id, so a handler that is not registered is a no-op.
        auto it =
            std::find_if(windows_.begin(), windows_.end(), [sink](const auto& e) { return e.second.get() == sink; });
        if (it == windows_.end())
            return;
        windows_.erase(it);
        last = windows_.empty();
    }
    // The last window: the loop quits, readerRunning_ is cleared so the host closing its pipe is
    // not reported as a lost host, and closePipes is sent, which sendRaw drops when no pipe is
    // open.
    if (last) {
        if (MainMessageLoop* loop = MainMessageLoop::Get())
            loop->Quit();
        readerRunning_ = false;
        sendEvent(0, cefclient_utils::kClosePipes);
    }
}

CefRefPtr<NativeWindow> veskar_interface::findWindow(int windowId)
{
    std::lock_guard<std::mutex> lock(linkMutex_);
    for (auto& entry : windows_) {
        if (entry.first->getID() == windowId)
            return entry.first;
    }
    return nullptr;
}

scoped_refptr<WindowEventHandler> veskar_interface::findHandler(int windowId)
{
    std::lock_guard<std::mutex> lock(linkMutex_);
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [windowId](const auto& e) { return e.first->getID() == windowId; });
    return it == windows_.end() ? nullptr : it->second;
}

bool veskar_interface::addWindow(CefRefPtr<NativeWindow> window, scoped_refptr<WindowEventHandler> handler)
{
    std::lock_guard<std::mutex> lock(linkMutex_);
    const int id = window->getID();
    // A duplicate id is refused with false, and the caller then drops its references to the new
    // window.
    if (std::any_of(windows_.begin(), windows_.end(), [id](const auto& e) { return e.first->getID() == id; })) {
        LOG(WARNING) << "Window id " << id << " is registered already";
        return false;
    }
    windows_.emplace_back(window, handler);
    return true;
}

void veskar_interface::removeWindow(int windowId)
{
    std::lock_guard<std::mutex> lock(linkMutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [windowId](const auto& e) { return e.first->getID() == windowId; });
    if (it != windows_.end())
        windows_.erase(it);
}

std::size_t veskar_interface::windowCount()
{
    std::lock_guard<std::mutex> lock(linkMutex_);
    return windows_.size();
}

void veskar_interface::clearWindows()
{
    decltype(windows_) gone;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        // The swap empties windows_ in one step under the lock.
        gone.swap(windows_);
    }
    // References drop here, outside the lock.
}

bool veskar_interface::isCertificateAllowed(std::string certificate)
{
    // Normalised in the same way as addAllowedCertificate, so the stored and the queried texts
    // compare by exact match.
    const std::string text = withoutLineBreaks(std::move(certificate));
    std::lock_guard<std::mutex> lock(linkMutex_);
    return std::find(allowedCertificates_.begin(), allowedCertificates_.end(), text) != allowedCertificates_.end();
}

void veskar_interface::addAllowedCertificate(std::string certificate)
{
    std::string text = withoutLineBreaks(std::move(certificate));
    std::lock_guard<std::mutex> lock(linkMutex_);
    // A certificate sent twice is stored once.
    if (std::find(allowedCertificates_.begin(), allowedCertificates_.end(), text) == allowedCertificates_.end()) {
        allowedCertificates_.push_back(std::move(text));
    }
}

std::pair<std::string, std::string> veskar_interface::proxyCredentials()
{
    std::lock_guard<std::mutex> lock(linkMutex_);
    // Both values are copied under the lock, so a newWindow that updates them cannot tear the
    // pair.
    return {proxyUser_, proxyPassword_};
}

void veskar_interface::createTempWindow()
{
    // A second call keeps the existing window.
    if (!tempWindow_)
        tempWindow_ = std::make_unique<TempWindowX11>();
}

void veskar_interface::destroyTempWindow()
{
    // main calls this after clearWindows and before CefShutdown.
    tempWindow_.reset();
}

}  // namespace client
