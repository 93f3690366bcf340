// The library's URL schemes: "veskar" links are handed to the page instead of
// being loaded, and "error" serves the built-in error page.
#pragma once

#include <string>

#include "include/cef_scheme.h"

class ClientHandler;

class VeskarSchemeHandlerFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& schemeName, CefRefPtr<CefRequest> request) override;

private:
    IMPLEMENT_REFCOUNTING(VeskarSchemeHandlerFactory);
};

// Sends "veskarHREFClicked" with the URL to the page and loads nothing. Only
// a navigation of the main frame (a link, a script, a form) that the engine
// attributes to a document of the window's trusted origin reaches the page:
// not an image, script or fetch, nor another frame's navigation, nor one that
// a document of another origin (a frame, a pop-up, an opener) started.
class VeskarSchemeHandler : public CefResourceHandler {
public:
    explicit VeskarSchemeHandler(CefRefPtr<CefBrowser> browser) : browser_(browser) {}
    // UI thread: a request of |url| that the engine attributes to a document
    // of |askingOrigin| ("" when it names none) goes to |browser|'s page when
    // it is a navigation of the main frame and |handler| trusts that origin;
    // otherwise it is refused and logged. True when it went to the page.
    static bool Deliver(const ClientHandler* handler, CefRefPtr<CefBrowser> browser, const std::string& url,
                        const std::string& askingOrigin, bool mainFrame);
    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& responseLength, CefString& redirectUrl) override {}
    bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback> callback) override
    {
        bytesRead = 0;
        return false;
    }
    bool CanGetCookie(const CefCookie& cookie) override { return true; }
    bool CanSetCookie(const CefCookie& cookie) override { return true; }
    void Cancel() override {}

private:
    CefRefPtr<CefBrowser> browser_;
    IMPLEMENT_REFCOUNTING(VeskarSchemeHandler);
};

class ErrorSchemeHandlerFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& schemeName, CefRefPtr<CefRequest> request) override;

private:
    IMPLEMENT_REFCOUNTING(ErrorSchemeHandlerFactory);
};

// Serves the error page; the page reads code and text from its address.
class ErrorSchemeHandler : public CefResourceHandler {
public:
    explicit ErrorSchemeHandler(CefRefPtr<CefBrowser> browser) : browser_(browser) {}
    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& responseLength, CefString& redirectUrl) override;
    bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback> callback) override;
    bool CanGetCookie(const CefCookie& cookie) override { return true; }
    bool CanSetCookie(const CefCookie& cookie) override { return true; }
    void Cancel() override {}

    // The page's HTML.
    static const char kErrorPage[];

private:
    CefRefPtr<CefBrowser> browser_;
    std::string page_;
    size_t offset_ = 0;
    IMPLEMENT_REFCOUNTING(ErrorSchemeHandler);
};
