#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrowserAppInProcess.h"

// Process-wide manager of the in-process back end: what the host sets before
// a browser exists, the certificates the windows allow and the one browser
// application.
class webwindowManager_inprocess {
public:
    using AppFactory = std::function<CefRefPtr<BrowserAppInProcess>(
        std::string startupOptions, std::string locale, int debugPort, bool disableGpu, std::string proxyServer)>;

    // Created on first use, never destroyed.
    static webwindowManager_inprocess* Instance();

    // Both are taken only while no browser application exists.
    void setStartupOptions(std::string options);
    void setProxyCredentials(std::string credentials);
    std::string getProxyCredentials() const;
    int getDebugPort() const;

    // Creates the application unless one exists; the first call's values fix
    // the browser's settings for the life of the process.
    void createBrowser(std::string locale, int debugPort, bool disableGpu, std::string proxyServer);
    CefRefPtr<BrowserAppInProcess> browserApp() const;
    // Whether the browser engine runs in this process now.
    bool isBrowserRunning() const;

    bool isAllowedCertificate(const std::string& certificate) const;
    void addAllowedCertificate(const std::string& certificate);

    // Does nothing: the engine stops by itself after its last window.
    void closeBrower();

    // Replaces the application factory (an empty function restores the
    // built-in one); for hosts and tests that bring their own browser.
    void setAppFactory(AppFactory factory);

private:
    webwindowManager_inprocess();
    ~webwindowManager_inprocess();

    // The settings, the certificates, the application and its factory, under
    // one lock that is never held while the factory runs (in the source, so
    // that this installed header stays free of the project's own headers).
    struct State;
    const std::unique_ptr<State> state_;
};
