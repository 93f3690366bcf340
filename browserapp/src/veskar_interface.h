#pragma once

// The browser process's end of the host pipes: reads window messages from
// standard input, keeps the window registry, writes frames to standard output
// and watches the host process.

// Protocol-buffer headers first: Xlib's macros (Status) break them.
#include <google/protobuf/stubs/logging.h>

#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timer.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_client.h"
#include "native_window.h"
#include "temp_window_x11.h"

class WindowEventHandler;

namespace cefclient_messages {
class windowMessage;
}

namespace browserapp {
class InterruptibleFdBuf;
}
namespace cefclient_utils {
class FrameWriter;
}

namespace client {

class veskar_interface {
public:
    static veskar_interface* getInstance();
    virtual ~veskar_interface();

    // Host mode only: host watch, reader thread, then "ProcessCreated".
    void startPipeLink();
    // Stops the reader and the liveness timer, gives the frames still queued a
    // short time to reach the host; nothing is written afterwards.
    void stopPipeLink();

    void pipeReaderLoop();
    void dispatchHostMessage(const std::string& payload);

    // False when the frame was not taken (the host reads too slowly or has gone).
    bool sendRaw(std::string payload);
    void sendEvent(int windowId, const std::string& eventName);

    void setHostProcessId(std::uint64_t pid);
    void hostLivenessTick(Poco::Timer& timer);
    void closeAllWindows();
    // The host has gone (its process ended, or its pipe did): every window
    // closes and the loop ends, also when there is none yet; windows that do
    // not close within a grace time end with the loop.
    void endForHost(const std::string& why);

    // Prepares the window of a page's pop-up; false when no pop-up id is free.
    bool createPopupWindow(int openerId, const CefString& targetUrl, const CefPopupFeatures& features,
                           CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client);
    // The window whose sink is |sink| has closed; the last one ends the loop.
    void onWindowClosed(const WindowEventHandler* sink);

    CefRefPtr<NativeWindow> findWindow(int windowId);
    scoped_refptr<WindowEventHandler> findHandler(int windowId);
    // False (and nothing added) when the id is registered already.
    bool addWindow(CefRefPtr<NativeWindow> window, scoped_refptr<WindowEventHandler> handler);
    void removeWindow(int windowId);
    std::size_t windowCount();
    void clearWindows();

    bool isCertificateAllowed(std::string certificate);
    void addAllowedCertificate(std::string certificate);
    std::pair<std::string, std::string> proxyCredentials();

    bool pipeEnabled() const { return pipeEnabled_.load(); }

    // The hidden window that parents pop-up browsers until their own window
    // exists; made after GTK is up and destroyed before the engine shuts down.
    void createTempWindow();
    void destroyTempWindow();

private:
    veskar_interface();
    void createWindow(const cefclient_messages::windowMessage& message);

    std::unique_ptr<Poco::Thread> pipeThread_;
    std::unique_ptr<Poco::Runnable> pipeRunnable_;
    std::unique_ptr<Poco::Timer> livenessTimer_;
    std::unique_ptr<Poco::AbstractTimerCallback> livenessCallback_;
    Poco::Mutex stdoutMutex_;
    std::atomic<bool> readerRunning_{false};
    std::atomic<bool> pipeEnabled_{false};
    std::atomic<bool> timerRunning_{false};
    std::atomic<bool> hostGone_{false};
    std::atomic<std::uint64_t> hostProcessId_{0};
    google::protobuf::LogSilencer protobufLogSilencer_;
    std::vector<std::pair<CefRefPtr<NativeWindow>, scoped_refptr<WindowEventHandler>>> windows_;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::vector<std::string> allowedCertificates_;
    std::mutex linkMutex_;
    std::unique_ptr<browserapp::InterruptibleFdBuf> stdinBuf_;
    // Frames to the host: written by the calling (UI) thread while the pipe
    // takes them at once, otherwise queued for the writer's thread.
    std::unique_ptr<cefclient_utils::FrameWriter> stdoutWriter_;
    std::unique_ptr<client::TempWindowX11> tempWindow_;
};

}  // namespace client
