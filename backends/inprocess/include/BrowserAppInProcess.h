#pragma once

#include <string>

#include "IBrowserWindowInProcess.h"
#include "client_app.h"
#include "include/cef_command_line.h"
#include "webwindow_defs.h"

class webwindow_inprocess;

// The browser application of the in-process back end: the browser-wide
// settings, fixed by the first window, and the factory of every window's
// browser window. One exists per host process.
class BrowserAppInProcess : public virtual CefBaseRefCounted {
public:
    // The engine's application object: the browser-window library's ClientApp
    // that turns the owner's settings into switches of the engine's command
    // line.
    class ClientAppInProcess : public virtual ClientApp {
    public:
        explicit ClientAppInProcess(CefRefPtr<BrowserAppInProcess> owner);
        ~ClientAppInProcess() override;

        void OnBeforeCommandLineProcessing(const CefString& processType,
                                           CefRefPtr<CefCommandLine> commandLine) override;

        // Splits `token` at every "=" (a trailing "=" adds no part), removes
        // the leading dashes of every part and returns part `index`, or an
        // empty text when there is no such part.
        static std::string getSwitchPart(const std::string& token, int index);
        // Why the option splitting cannot take `token` (empty when it can).
        static std::string unusableTokenReason(const std::string& token);

    private:
        void applyStartupOptions(CefRefPtr<CefCommandLine> commandLine);
        void recordStartupOption(const std::string& token);

        CefRefPtr<BrowserAppInProcess> owner_;
    };

    BrowserAppInProcess(std::string startupOptions, std::string locale, int debugPort, bool disableGpu,
                        std::string proxyServer);
    void AddRef() const override { count_.AddRef(); }
    bool Release() const override;
    bool HasOneRef() const override { return count_.HasOneRef(); }
    bool HasAtLeastOneRef() const override { return count_.HasAtLeastOneRef(); }
    ~BrowserAppInProcess() override;

    // Makes the browser window of `owner`; called once per window on the
    // constructing host thread. `cachePath` is as the host gave it: it is
    // checked once the window has its id, which the warnings name.
    virtual CefRefPtr<IBrowserWindowInProcess> createBrowserWindow(webwindow_inprocess* owner, std::string url,
                                                                   webwindow_defs::_WindowPosition position,
                                                                   std::string windowType, std::string cachePath,
                                                                   bool zoomEnabled) = 0;
    // The browser window of the pop-up `windowId`, whose events go to `owner`
    // from now on; null when no such pop-up waits to be taken over.
    virtual CefRefPtr<IBrowserWindowInProcess> attachBrowserWindow(webwindow_inprocess* /*owner*/, int /*windowId*/)
    {
        return nullptr;
    }
    // Whether the engine runs now (windows open or opening).
    virtual bool isBrowserRunning() const { return false; }

    const std::string& getLocale() const { return locale_; }
    bool getDisableGpu() const { return disableGpu_; }
    const std::string& getCachePath() const { return cachePath_; }
    int getDebugPort() const { return debugPort_; }
    const std::string& getProxyServer() const { return proxyServer_; }
    const std::string& getStartupOptions() const { return startupOptions_; }

protected:
    std::string locale_;
    bool disableGpu_;
    std::string cachePath_;
    int debugPort_;
    std::string proxyServer_;
    std::string startupOptions_;

private:
    CefRefCount count_;
};
