// The callbacks a browser hands to the client for the engine's requests
// (script dialogs, file choosers, authentication, certificate errors,
// resource loads); each one finishes its WebKit request on the UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "include/cef_engine_layer.h"
#include "src/browser/browser_host_impl.h"

namespace cefengine {

class JSDialogCallbackImpl : public CefJSDialogCallback {
public:
    JSDialogCallbackImpl(WebKitScriptDialog* dialog, CefRefPtr<BrowserHostImpl> browser);
    ~JSDialogCallbackImpl() override;
    // The client took the dialog: the browser can end it if it has to.
    void Track();
    // The engine answers the dialog itself; drop it without answering.
    void Abandon();
    void Continue(bool success, const CefString& user_input) override;

private:
    std::shared_ptr<BrowserHostImpl::PendingScriptDialog> pending_;
    CefRefPtr<BrowserHostImpl> browser_;
    IMPLEMENT_REFCOUNTING(JSDialogCallbackImpl);
};

class FileChooserCallbackImpl : public CefFileDialogCallback {
public:
    // |document|: the document whose file input asked, when known, and
    // |origin| its engine origin ("null" when not known).
    FileChooserCallbackImpl(WebKitFileChooserRequest* req, const std::string& document, const std::string& origin);
    const std::string& document() const { return document_; }
    const std::string& origin() const { return origin_; }
    ~FileChooserCallbackImpl() override;
    void Abandon();
    void Continue(int, const std::vector<CefString>& file_paths) override;
    void Cancel() override;

private:
    void Finish(const std::vector<std::string>& paths, bool cancel);
    WebKitFileChooserRequest* req_;
    const std::string document_;
    const std::string origin_;
    IMPLEMENT_REFCOUNTING(FileChooserCallbackImpl);
};

class AuthCallbackImpl : public CefAuthCallback, public CefEngineAuthChallenge {
public:
    explicit AuthCallbackImpl(WebKitAuthenticationRequest* req);
    ~AuthCallbackImpl() override;
    bool IsRetry() const override { return retry_; }
    void Continue(const CefString& username, const CefString& password) override;
    void Cancel() override;

private:
    WebKitAuthenticationRequest* req_;
    const bool retry_;
    IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

class CertificateCallbackImpl : public CefRequestCallback {
public:
    CertificateCallbackImpl(CefRefPtr<BrowserHostImpl> browser, GTlsCertificate* cert, const std::string& uri,
                            cef_errorcode_t code);
    ~CertificateCallbackImpl() override;
    void Continue(bool allow) override;
    void Cancel() override { Continue(false); }

private:
    void Finish(bool allow);
    static void ReloadWhenAllowed(GObject* manager, GAsyncResult* result, gpointer self);
    CefRefPtr<BrowserHostImpl> browser_;
    GTlsCertificate* cert_;
    std::string uri_;
    cef_errorcode_t code_;
    bool done_ = false;
    IMPLEMENT_REFCOUNTING(CertificateCallbackImpl);
};

// OnBeforeResourceLoad's callback: the engine has already started the load,
// so the answer cannot hold it back.
class NoopRequestCallback : public CefRequestCallback {
public:
    void Continue(bool) override {}
    void Cancel() override {}
    IMPLEMENT_REFCOUNTING(NoopRequestCallback);
};

}  // namespace cefengine
