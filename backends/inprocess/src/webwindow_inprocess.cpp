/*
 * Adapts the host's window calls to a browser window that runs inside the host process. A window
 * comes from one of two places: a new browser window created through the singleton manager, which
 * also takes the locale, debug port, GPU flag, proxy and certificates, or an attach to a pop-up
 * that the browser application already holds under an id. Each call checks or logs its arguments,
 * then asks target() for the browser window, forwarding when there is one and otherwise only
 * logging. The executeJS and printToPDF calls still answer through the event handler when no
 * browser window exists. release() drops the held references, both from the destructor and when a
 * constructor fails.
 */
#include "webwindow_inprocess.h"

#include <sys/stat.h>

#include "BrowserAppInProcess.h"
#include "ExitHooks.h"
#include "FunctionsLog.h"
#include "PdfPath.h"
#include "foundation/fl.h"
#include "foundation/i18n/unicode.h"
#include "native_window.h"
#include "webwindowManager_inprocess.h"

// Takes over a pop-up by its id. position_ is value-initialized here because the pop-up already
// has its own rectangle. If there is no browser application, or nothing waits under windowId,
// browserWindow_ stays null and every later call only logs.
webwindow_inprocess::webwindow_inprocess(webwindow_util::IEventHandler& handler, int windowId)
    : handler_(handler), position_(), windowId_(windowId)
{
    // An attach is tried only while a browser application exists; a null application skips
    // straight to the log below.
    if (CefRefPtr<BrowserAppInProcess> app = webwindowManager_inprocess::Instance()->browserApp())
        browserWindow_ = app->attachBrowserWindow(this, windowId);
    if (!browserWindow_)
        functions_log::ignored("attach", windowId, "no pop-up window waits under this id; the window drives nothing");
}

webwindow_inprocess::webwindow_inprocess(webwindow_util::IEventHandler& handler, std::string url, std::string locale,
                                         int debugPort, webwindow_defs::_WindowPosition position,
                                         std::string windowType, std::vector<std::string> certificates, bool disableGpu,
                                         webwindow_defs::_WindowOrigin origin, std::string proxyServer,
                                         std::string proxyCredentials, std::string cachePath, bool zoomEnabled)
    : handler_(handler), position_(position), origin_(origin)
{
    // The destructor body does not run when a constructor throws, so release() is called by hand
    // before outwaitExit and the rethrow. The caller gets the original exception.
    try {
        init(std::move(url), std::move(locale), debugPort, std::move(windowType), std::move(certificates), disableGpu,
             std::move(proxyServer), std::move(proxyCredentials), std::move(cachePath), zoomEnabled);
    } catch (...) {
        release();
        outwaitExit();
        throw;
    }
}

// This is the short form: no locale, debug port 0, GPU left on, no proxy server, and the proxy
// credentials come from the manager rather than the caller.
webwindow_inprocess::webwindow_inprocess(webwindow_util::IEventHandler& handler, std::string url,
                                         webwindow_defs::_WindowPosition position, webwindow_defs::_WindowOrigin origin,
                                         std::string windowType, std::vector<std::string> certificates,
                                         std::string cachePath, bool zoomEnabled)
    : handler_(handler), position_(position), origin_(origin)
{
    try {
        init(std::move(url), std::string(), 0, std::move(windowType), std::move(certificates), false, std::string(),
             webwindowManager_inprocess::Instance()->getProxyCredentials(), std::move(cachePath), zoomEnabled);
    } catch (...) {
        release();
        outwaitExit();
        throw;
    }
}

// A destroyed window only drops its references; it does not close the browser window itself.
webwindow_inprocess::~webwindow_inprocess()
{
    release();
}

// The references are dropped in a fixed order, the application before the browser window and the
// native window, and the constructors' failure paths use this same order.
void webwindow_inprocess::release()
{
    browserApp_ = nullptr;
    browserWindow_ = nullptr;
    nativeWindow_ = nullptr;
}

// An unknown window type only warns, and the creation goes on with it. Origin and size are checked
// against the values given to the constructor before anything is created.
void webwindow_inprocess::init(std::string url, std::string locale, int debugPort, std::string windowType,
                               std::vector<std::string> certificates, bool disableGpu, std::string proxyServer,
                               std::string proxyCredentials, std::string cachePath, bool zoomEnabled)
{
    webwindowManager_inprocess* manager = webwindowManager_inprocess::Instance();
    if (!windowType.empty() && !functions_log::isKnownWindowType(windowType))
        functions_log::warning(
            "newWindow", 0,
            "the window type \"" + windowType + "\" is unknown; the window gets a normal frame and ignores maximize");
    functions_log::checkOrigin("newWindow", 0, origin_);
    functions_log::checkSize("newWindow", 0, position_.width, position_.height,
                             "the browser uses 0 for a negative side");
    functions_log::limitSize("newWindow", 0, position_.width, position_.height);
    // Certificates go into the shared manager, not into this window, and they are added before the
    // browser is created.
    for (const auto& certificate : certificates)
        manager->addAllowedCertificate(certificate);
    // The locale, debug port, GPU flag and proxy server reach only the manager; the browser window
    // itself is never given them.
    manager->createBrowser(std::move(locale), debugPort, disableGpu, std::move(proxyServer));
    CefRefPtr<BrowserAppInProcess> app = manager->browserApp();
    // A missing application is not an error for the caller. The constructor returns normally with
    // browserWindow_ null, so later calls pass through target() and are skipped.
    if (!app) {
        functions_log::message("init: there is no in-process browser application; the window has no browser");
        return;
    }
    CefRefPtr<IBrowserWindowInProcess> window = app->createBrowserWindow(
        this, std::move(url), position_, std::move(windowType), std::move(cachePath), zoomEnabled);
    browserWindow_ = window;
}

// Returns a pointer borrowed from browserWindow_, which stays valid while the member holds its
// reference. A null result means the caller skips the operation, and the log line names that
// operation.
IBrowserWindowInProcess* webwindow_inprocess::target(const char* operation) const
{
    if (!browserWindow_)
        functions_log::message(std::string(operation) + ": the window has no browser window; nothing done");
    return browserWindow_.get();
}

webwindow_util::IEventHandler& webwindow_inprocess::getEventHandler() const
{
    return handler_;
}

void webwindow_inprocess::setURL(const std::u16string& url)
{
    setURL(fl::i18n::to_string(url));
}

void webwindow_inprocess::setURL(const std::string& url)
{
    if (auto* w = target("setURL"))
        w->setURL(url);
}

void webwindow_inprocess::setZoomLevel(int level)
{
    if (auto* w = target("setZoomLevel"))
        w->setZoomLevel(level);
}

int webwindow_inprocess::setIcon(const std::u16string& path)
{
    // File names are UTF-8 on this platform; an unpaired surrogate becomes U+FFFD.
    return setIcon(foundation::i18n::to_string(path));
}

int webwindow_inprocess::setIcon(const std::string& path)
{
    // Still 1 and still passed on; the window then keeps its icon.
    struct stat info {};
    // These checks only log. The path is forwarded in every case, so a directory fails S_ISREG, is
    // reported as a missing file, and is still passed on. An empty path gets one log line, because
    // the else branch is not reached.
    if (path.empty())
        functions_log::ignored("setIcon", windowId_, "the path is empty; the window keeps its icon");
    else if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        functions_log::ignored("setIcon", windowId_, "no file \"" + path + "\" exists; the window keeps its icon");
    if (auto* w = target("setIcon"))
        w->setIcon(path);
    return 1;
}

void webwindow_inprocess::setTitle(const std::string& title)
{
    if (auto* w = target("setTitle"))
        w->setTitle(title);
}

// The same checks as at creation run before the forward, so a size given here goes through the
// same rules as one given to the constructor.
void webwindow_inprocess::setPosition(int x, int y, int width, int height)
{
    functions_log::checkSize("setPosition", windowId_, width, height);
    functions_log::limitSize("setPosition", windowId_, width, height);
    if (auto* w = target("setPosition"))
        w->setPosition(x, y, width, height);
}

void webwindow_inprocess::minimize()
{
    if (auto* w = target("minimize"))
        w->minimize();
}

void webwindow_inprocess::maximize()
{
    if (auto* w = target("maximize"))
        w->maximize();
}

void webwindow_inprocess::fullscreen()
{
    if (auto* w = target("fullscreen"))
        w->fullscreen();
}

void webwindow_inprocess::bringToFront(unsigned long value)
{
    if (auto* w = target("bringToFront"))
        w->bringToFront(value);
}

void webwindow_inprocess::restore()
{
    if (auto* w = target("restore"))
        w->restore();
}

// Showing and hiding both go to setVisible on the browser window, with true and false.
void webwindow_inprocess::show()
{
    if (auto* w = target("show"))
        w->setVisible(true);
}

void webwindow_inprocess::hide()
{
    if (auto* w = target("hide"))
        w->setVisible(false);
}

void webwindow_inprocess::close()
{
    if (auto* w = target("close"))
        w->close();
}

void webwindow_inprocess::executeJS(std::string script)
{
    // Every script gets one onJavaScriptReturn, also when nothing can run it.
    if (auto* w = target("executeJS"))
        w->executeJS(script);
    else
        handler_.onJavaScriptReturn(true, "The window has no browser to run the script");
}

void webwindow_inprocess::stopDownload()
{
    if (auto* w = target("stopDownload"))
        w->stopDownload();
}

void webwindow_inprocess::setDownloadLocation(std::string folder)
{
    if (auto* w = target("setDownloadLocation"))
        w->setDownloadLocation(folder);
}

// The browser window is not touched here; the flag goes straight back to the host as
// "isWindowActive".
void webwindow_inprocess::setActivateWindow(bool active)
{
    handler_.onWindowFlagChanged("isWindowActive", active);
}

void webwindow_inprocess::setMaxSize(int width, int height)
{
    functions_log::checkSize("setMaxSize", windowId_, width, height);
    if (auto* w = target("setMaxSize"))
        w->setMaxSize(width, height);
}

// Unlike setMaxSize, the minimum is also noted for this window id before it is forwarded.
void webwindow_inprocess::setMinSize(int width, int height)
{
    functions_log::checkSize("setMinSize", windowId_, width, height);
    functions_log::noteMinSize(windowId_, width, height);
    if (auto* w = target("setMinSize"))
        w->setMinSize(width, height);
}

void webwindow_inprocess::setResizable(bool resizable)
{
    if (auto* w = target("setResizable"))
        w->setResizable(resizable);
}

void webwindow_inprocess::enableDND(bool enable)
{
    if (auto* w = target("enableDND"))
        w->enableDND(enable);
}

void webwindow_inprocess::enablePopUpWindow()
{
    if (auto* w = target("enablePopUpWindow"))
        w->enablePopUpWindow();
}

void webwindow_inprocess::setAlwaysOnTop(bool onTop)
{
    if (auto* w = target("setAlwaysOnTop"))
        w->setAlwaysOnTop(onTop);
}

// No event follows, so a host waiting for a screenshot result from this back end will not get one.
void webwindow_inprocess::getScreenshot()
{
    functions_log::ignored("getScreenshot", windowId_, "the in-process browser takes no screenshots; no event follows");
}

void webwindow_inprocess::setOuterPosition(int, int, int, int)
{
    functions_log::ignored("setOuterPosition", windowId_, "the in-process browser sets no outer position; ignored");
}

void webwindow_inprocess::setAllWindowsActivated(bool)
{
    functions_log::ignored("setAllWindowsActivated", windowId_, "the in-process browser keeps no activation; ignored");
}

void webwindow_inprocess::setWindowAsModal(bool)
{
    functions_log::ignored("setWindowAsModal", windowId_, "the in-process browser keeps no modality; ignored");
}

// The path is passed through pdfTarget for this window id. Without a browser window, a failed
// finish is reported, so a host waiting for the print result still gets exactly one answer.
void webwindow_inprocess::printToPDF(const std::string& path)
{
    if (auto* w = target("printToPDF"))
        w->printToPDF(functions_log::pdfTarget(windowId_, path));
    else
        handler_.onPdfPrintFinished(false);
}

void webwindow_inprocess::getPosition()
{
    if (auto* w = target("getPosition"))
        w->getPosition();
}

void webwindow_inprocess::getOuterPosition()
{
    if (auto* w = target("getOuterPosition"))
        w->getOuterPosition();
}
