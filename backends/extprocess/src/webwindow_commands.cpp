// The out-of-process window's commands that each become one window message
// with nothing to remember on the host side.

#include "webwindow_extprocess.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "BrowserAppProcess.h"
#include "FunctionsLog.h"
#include "PdfPath.h"
#include "WindowMessage.h"
#include "cefclient_messages.pb.h"
#include "foundation/i18n/unicode.h"
#include "webwindowManager_extprocess.h"

using functions_log::checkSize;

// Converts the UTF-16 URL to a UTF-8 string and hands it to the string overload, so both overloads
// send the same setURL message.
void webwindow_extprocess::setURL(const std::u16string& url)
{
    setURL(foundation::i18n::to_string(url));
}

void webwindow_extprocess::setURL(const std::string& url)
{
    // messageFor addresses the message to this window's id; send drops it with a log line when the
    // window's own browser process is gone or has ended.
    auto message = messageFor(windowId_);
    message.mutable_set_url()->set_url(url);
    send("setURL", message);
}

void webwindow_extprocess::setZoomLevel(int level)
{
    auto message = messageFor(windowId_);
    message.mutable_set_zoom_level()->set_zoom_level(level);
    send("setZoomLevel", message);
}

int webwindow_extprocess::setIcon(const std::u16string& path)
{
    // File names are UTF-8 on this platform.
    return setIcon(foundation::i18n::to_string(path));
}

// Returns -1 without sending anything when the path is empty, names no existing file, or lacks a
// lowercase "png" extension, since the comparison is exact and "icon.PNG" is refused. Otherwise it
// returns 1 once send is called, even if send then drops the message.
int webwindow_extprocess::setIcon(const std::string& path)
{
    std::string refused;
    // A Poco exception from the existence or extension check becomes a refusal with its text, so
    // the caller gets -1 instead of an exception.
    try {
        if (path.empty())
            refused = "the path is empty";
        else if (!Poco::File(path).exists())
            refused = "no file \"" + path + "\" exists";
        else if (Poco::Path(path).getExtension() != "png")
            refused = "\"" + path + "\" is not a .png file";
    } catch (const Poco::Exception& e) {
        refused = "\"" + path + "\" cannot be checked: " + e.displayText();
    }
    if (!refused.empty()) {
        functions_log::ignored("setIcon", windowId_, refused + "; refused with -1");
        return -1;
    }
    auto message = messageFor(windowId_);
    message.mutable_set_icon()->set_icon_path(path);
    send("setIcon", message);
    return 1;
}

void webwindow_extprocess::setTitle(const std::string& title)
{
    auto message = messageFor(windowId_);
    message.mutable_set_title()->set_title(title);
    send("setTitle", message);
}

void webwindow_extprocess::stopDownload()
{
    // The command word also serves as the operation name in send's log lines.
    sendCommand("stopDownload");
}

void webwindow_extprocess::setDownloadLocation(std::string folder)
{
    auto message = messageFor(windowId_);
    message.mutable_set_download_dir()->set_directory(folder);
    send("setDownloadLocation", message);
}

void webwindow_extprocess::setActivateWindow(bool active)
{
    // The flag change is reported only before the host's exit begins, but the command is sent
    // either way.
    if (!webwindowManager_extprocess::Instance()->exiting())
        eventHandler_.onWindowFlagChanged("isWindowActive", active);
    // The two states use separate command words rather than one message with a boolean field.
    sendCommand(active ? "setActivateCurrentWindow" : "setDeactivateCurrentWindow");
}

void webwindow_extprocess::setAllWindowsActivated(bool active)
{
    auto message = messageFor(windowId_);
    message.mutable_set_all_windows_activated()->set_activated(active);
    send("setAllWindowsActivated", message);
}

void webwindow_extprocess::setWindowAsModal(bool modal)
{
    auto message = messageFor(windowId_);
    message.mutable_set_window_modal()->set_modal(modal);
    send("setWindowAsModal", message);
}

void webwindow_extprocess::setMaxSize(int width, int height)
{
    checkSize("setMaxSize", windowId_, width, height);
    // Clearing both maximize flags stops a later show() from maximizing the window again, because
    // show() checks pendingMaximize_ and the earlier maximized_ state. setMinSize does the same.
    maximized_ = false;
    pendingMaximize_ = false;
    auto message = messageFor(windowId_);
    message.mutable_set_max_size()->set_width(width);
    message.mutable_set_max_size()->set_height(height);
    send("setMaxSize", message);
}

void webwindow_extprocess::setMinSize(int width, int height)
{
    checkSize("setMinSize", windowId_, width, height);
    functions_log::noteMinSize(windowId_, width, height);
    maximized_ = false;
    pendingMaximize_ = false;
    auto message = messageFor(windowId_);
    message.mutable_set_min_size()->set_width(width);
    message.mutable_set_min_size()->set_height(height);
    send("setMinSize", message);
}

void webwindow_extprocess::setResizable(bool resizable)
{
    // Like setActivateWindow, the boolean selects one of two command words.
    sendCommand(resizable ? "EnableResizing" : "DisableResizing");
}

void webwindow_extprocess::enableDND(bool enable)
{
    auto message = messageFor(windowId_);
    message.mutable_set_drag_drop()->set_enabled(enable);
    send("enableDND", message);
}

void webwindow_extprocess::enablePopUpWindow()
{
    sendCommand("enablePopUpWindow");
}

void webwindow_extprocess::setAlwaysOnTop(bool onTop)
{
    auto message = messageFor(windowId_);
    message.mutable_set_on_top()->set_on_top(onTop);
    send("setAlwaysOnTop", message);
}

void webwindow_extprocess::getScreenshot()
{
    // When requestSent returns false, it has already given the handler its answer (an empty 0x0
    // picture), except during exit, so nothing more is sent.
    if (requestSent("getScreenshot", false))
        sendCommand("getScreenshot");
}

void webwindow_extprocess::printToPDF(const std::string& path)
{
    if (!requestSent("printToPDF", true))
        return;
    auto message = messageFor(windowId_);
    message.mutable_print_to_pdf()->set_file_path(functions_log::pdfTarget(windowId_, path));
    send("printToPDF", message);
}

// Returns true only if the window's registered process is alive, the window is not closed, and the
// process accepts the request. Otherwise it logs a reason, answers the handler with a failure at
// once, and returns false. During the host's exit it gives no answer.
bool webwindow_extprocess::requestSent(const char* operation, bool pdf)
{
    if (webwindowManager_extprocess::Instance()->exiting())
        return false;  // no handler is called once the host's exit has begun
    // The window's own process: a later one does not know the window.
    const auto process = registeredIn_.lock();
    // Short-circuiting means pdfSent or screenshotSent are reached only for an open window whose
    // process still exists.
    if (process && !closed_ && (pdf ? process->pdfSent(windowId_) : process->screenshotSent(windowId_)))
        return true;
    // No answer can come from the browser: the failed one comes at once.
    const char* reason = !process                                       ? "no browser process runs the window"
                         : closed_ || process->scriptsClosed(windowId_) ? "the window was closed"
                                                                        : "the window's browser process has ended";
    // For example, with a live process, closed_ false and scripts not closed, a failed pdfSent is
    // logged as "process has ended", and onPdfPrintFinished(false) follows.
    if (pdf) {
        functions_log::ignored(operation, windowId_, std::string(reason) + "; answered as failed");
        eventHandler_.onPdfPrintFinished(false);
    } else {
        functions_log::ignored(operation, windowId_, std::string(reason) + "; answered with an empty picture");
        eventHandler_.onScreenshot({}, 0, 0);
    }
    return false;
}

void webwindow_extprocess::getPosition()
{
    sendCommand("GetPosition");
}

void webwindow_extprocess::getOuterPosition()
{
    sendCommand("GetOuterPosition");
}
