// Load, display, request and PDF callbacks of ClientHandler.
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

#include "client_handler.h"
#include "client_handler_dialogs.h"
#include "foundation/text/number.h"
#include "include/base/cef_logging.h"
#include "include/cef_command_line.h"
#include "include/cef_engine_layer.h"
#include "names.h"

namespace {

const int64 kQuotaLimit = 20971520;  // 20 MiB

std::string escapeDoubleQuoted(const std::string& text)
{
    // Used for the text that OnLoadError and OnResourceResponse put inside double-quoted
    // console.log strings.
    return CefEngineEscapeJavaScriptString(text, '"');
}

// Runs the script in the browser's main frame with scriptUrl as its source; a null browser or
// frame drops it.
void runInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script, const CefString& scriptUrl)
{
    if (!browser)
        return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame)
        frame->ExecuteJavaScript(script, scriptUrl, 0);
}

std::string lowerCase(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Host part of a URL ("https://[::1]:8443/x" gives "::1").
std::string hostOfUrl(const std::string& url)
{
    // Without "://" the whole text is taken as the authority, so "host:8080/x" gives "host".
    std::string::size_type start = url.find("://");
    start = (start == std::string::npos) ? 0 : start + 3;
    std::string::size_type end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string::size_type at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const std::string::size_type close = authority.find(']');
        // A bracket with no closing one keeps the rest of the authority after the '['.
        return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    const std::string::size_type colon = authority.find(':');
    return authority.substr(0, colon);
}

bool isIPv4Loopback(const std::string& host)
{
    int parts = 0;
    size_t pos = 0;
    int first = -1;
    while (pos <= host.size()) {
        size_t dot = host.find('.', pos);
        if (dot == std::string::npos)
            dot = host.size();
        const std::string part = host.substr(pos, dot - pos);
        const auto value = foundation::text::parse_integer<unsigned char>(part);
        if (!value || part.size() > 3)
            return false;
        if (parts == 0)
            first = *value;
        ++parts;
        pos = dot + 1;
    }
    // Any four-part address starting with 127 counts, not only 127.0.0.1.
    return parts == 4 && first == 127;
}

}  // namespace

namespace client_handler_detail {
bool IsLocalHost(const std::string& url)
{
    const std::string host = lowerCase(hostOfUrl(url));
    if (host == "localhost")
        return true;
    const std::string suffix = ".localhost";
    // The size check means that ".localhost" alone, with nothing before the dot, does not match.
    if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    return isIPv4Loopback(host) || host == "::1";
}

std::string ErrorPageQueryText(const std::string& text)
{
    // Unreserved characters stay as they are and a space becomes '+'. Every other byte becomes '%'
    // and two uppercase hex digits from its high and low four bits, so "a b:c" gives "a+b%3Ac".
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool ProxyCredentialRecord::mayOffer(const std::string& proxy, const std::string& answer, bool retry)
{
    // Only a hash of the answer is kept, one per proxy key.
    const std::size_t hash = std::hash<std::string>()(answer);
    qx::MutexLock lock(mutex_);
    auto it = offered_.find(proxy);
    // A retry with the same answer already offered to this proxy is refused. A first try, or a
    // retry with a changed answer, is recorded and allowed.
    if (retry && it != offered_.end() && it->second == hash)
        return false;  // kept: other requests retrying them are refused too
    offered_[proxy] = hash;
    return true;
}

void ProxyCredentialRecord::clear()
{
    qx::MutexLock lock(mutex_);
    // Forgets every offer, so the next challenge from any proxy is answered again.
    offered_.clear();
}
}  // namespace client_handler_detail

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                         bool canGoForward)
{
    isLoading_ = isLoading;
}

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) {}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title)
{
    documentTitle_ = title.ToString();
    // The notifier gets the page title together with the window title.
    notifier_->setTitleOnWindow(title.ToString(), std::string(windowTitle_));
}

bool ClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                                     int line)
{
    return false;
}

void ClientHandler::OnPdfPrintFinished(const CefString& path, bool ok)
{
    notifier_->pdfPrintFinishedEvent(ok);
}

void ClientHandler::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transitionType)
{
    // Only main-frame loads of the main browser go on; all others are ignored.
    if (!isMainBrowser(browser) || !frame || !frame->IsMain())
        return;
    // Settles any pending host load first, so its trusted-origin message, if any, reaches the
    // renderer before the two messages below.
    hostLoadCommitted(browser, frame->GetURL().ToString());
    // The renderer trusts an opaque top at about:blank only while the host's
    // own load of that address made it.
    CefRefPtr<CefProcessMessage> blank = CefProcessMessage::Create(process_messages::kWindowState);
    blank->GetArgumentList()->SetString(0, window_state_keys::kHostBlankTop);
    blank->GetArgumentList()->SetBool(1, isHostBlankTop(browser));
    browser->SendProcessMessage(PID_RENDERER, blank);
    isLoading_ = true;
    notifier_->loadStartedEvent();
    // The exchange URI is sent again at every main-frame load start.
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kSetExchangeURI);
    message->GetArgumentList()->SetString(0, exchangeURI_);
    browser->SendProcessMessage(PID_RENDERER, message);
    LOG(INFO) << " Sending Exchange URI ";
    LOG(INFO) << " OnLoadStart ";
}

void ClientHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode)
{
    // Once closing, nothing more is done, focus included.
    if (isClosing_)
        return;
    if (isMainBrowser(browser) && frame && frame->IsMain()) {
        isLoading_ = false;
        notifier_->loadFinishedEvent(std::string(windowTitle_), frame->GetURL().ToString());
        // A queued URL is loaded once, after the load in flight ends. It is cleared before that
        // load starts, so the end of that load does not start it again.
        if (!pendingURL_.empty()) {
            const std::string url = pendingURL_;
            pendingURL_.clear();
            // Registered so that OnBeforeBrowse lets an error: address through; allowInternalLoad
            // ignores other schemes.
            allowInternalLoad(url);
            frame->LoadURL(url);
        }
        LOG(INFO) << " OnLoadEnd ";
    }
    LOG(INFO) << "OnLoadEnd:SETTING FOUCS ";
    // Focus is taken at the end of every frame's load, not only the main frame's.
    if (browser && browser->GetHost())
        browser->GetHost()->SetFocus(true);
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                                const CefString& errorText, const CefString& failedUrl)
{
    const std::string text = errorText.ToString();
    // The URL and error text are escaped for the double-quoted literal, and each "\\n" in the C++
    // source puts a \n escape into the script.
    const std::string report = "console.log(\"Failure loading url: " + escapeDoubleQuoted(failedUrl.ToString()) +
                               "\\nError code: " + std::to_string(static_cast<int>(errorCode)) +
                               "\\nError text: " + escapeDoubleQuoted(text) + "\");";
    runInMainFrame(browser, report, failedUrl);

    // The error page's own failure must not send the frame there again.
    const bool errorPageFailed = failedUrl.ToString().rfind("error:", 0) == 0;
    if (errorCode != ERR_ABORTED && frame && !errorPageFailed) {
        const std::string errorPage = "error://localhost/errorPage?" + std::to_string(static_cast<int>(errorCode)) +
                                      "&" + client_handler_detail::ErrorPageQueryText(text);
        // Registered first, since OnBeforeBrowse refuses any error: navigation it was not told
        // about.
        allowInternalLoad(errorPage);
        frame->LoadURL(errorPage);
    }
}

void ClientHandler::OnRenderViewReady(CefRefPtr<CefBrowser> browser)
{
    // A page of the trusted origin is trusted in every process it runs in:
    // one that the engine started anew (after a crash, or after ending a busy
    // page's process for the host's load) was never told.
    if (browser && !renderersReady_.insert(browser->GetIdentifier()).second)
        sendTrustedOrigin(browser);
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status)
{
    // The router, when present, is told before the host's notifier.
    if (messageRouter_)
        messageRouter_->OnRenderProcessTerminated(browser);
    // A script that was running ran no further.
    if (browser)
        hostScriptBrowsers_.erase(browser->GetIdentifier());
    // The termination status goes to the host as a plain int.
    notifier_->renderProcessTerminatedEvent(static_cast<int>(status));
}

CefRefPtr<CefResourceHandler> ClientHandler::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame,
                                                                CefRefPtr<CefRequest> request)
{
    // A null handler leaves every request to the engine's default loading.
    return nullptr;
}

bool ClientHandler::GetAuthCredentials(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, bool isProxy,
                                       const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                       CefRefPtr<CefAuthCallback> callback)
{
    // Only proxy challenges are answered; returning false leaves server challenges unanswered.
    if (!isProxy || !callback)
        return false;
    // Empty credentials are handed on as they are: the proxy decides.
    const std::pair<std::string, std::string> credentials = notifier_->getProxyCredentials();
    // The key joins host, port and realm, so one proxy with two realms keeps two records, such as
    // "gate:3128/A" and "gate:3128/B".
    const std::string proxy = host.ToString() + ":" + std::to_string(port) + "/" + realm.ToString();
    // A NUL joins user and password, so ("ab","c") and ("a","bc") hash differently.
    if (!proxyCredentials_.mayOffer(proxy, credentials.first + std::string(1, '\0') + credentials.second,
                                    CefEngineIsAuthRetry(callback))) {
        LOG(WARNING) << "Proxy " << host.ToString() << ":" << port << " refused the credentials"
                     << (credentials.first.empty() ? " (none are set)" : "");
        // Returning false without calling the callback cancels this request's authentication.
        return false;
    }
    // True tells the engine that the callback answers the challenge.
    callback->Continue(credentials.first, credentials.second);
    return true;
}

bool ClientHandler::OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& originUrl, int64 newSize,
                                   CefRefPtr<CefRequestCallback> callback)
{
    // Grants up to and including kQuotaLimit bytes, so a request for 20971521 is denied. Returning
    // true means the callback holds the answer.
    if (callback)
        callback->Continue(newSize <= kQuotaLimit);
    return true;
}

void ClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url, bool& allowOsExecution)
{
    // Only URLs starting with "spotify:", matched case-sensitively, are handed to the OS. For all
    // others the flag is left as it came.
    if (url.ToString().rfind("spotify:", 0) == 0)
        allowOsExecution = true;
}

bool ClientHandler::OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError,
                                       const CefString& requestUrl, CefRefPtr<CefSSLInfo> sslInfo,
                                       CefRefPtr<CefRequestCallback> callback)
{
    // The count never resets. From the second error on, each one also writes a warning to the page
    // console.
    ++certificateErrorCount_;
    if (certificateErrorCount_ > 1)
        runInMainFrame(browser, "console.warn(\"OnCertificateError called\")", requestUrl);

    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    // With the switch set, local hosts are accepted without looking at their certificate.
    if (commandLine && commandLine->HasSwitch("allow-insecure-localhost") &&
        client_handler_detail::IsLocalHost(requestUrl.ToString())) {
        if (callback)
            callback->Continue(true);
        return true;
    }

    std::string pem;
    // A missing SSL info, certificate or encoding all fall back to the same placeholder text.
    CefRefPtr<CefX509Certificate> certificate = sslInfo ? sslInfo->GetX509Certificate() : nullptr;
    CefRefPtr<CefBinaryValue> encoded = certificate ? certificate->GetPEMEncoded() : nullptr;
    if (encoded && encoded->GetSize() > 0) {
        pem.resize(encoded->GetSize());
        encoded->GetData(&pem[0], pem.size(), 0);
    } else {
        pem = "&nbsp;";
    }
    // Line breaks are stripped, so the host gets the PEM as one line.
    pem.erase(std::remove(pem.begin(), pem.end(), '\n'), pem.end());
    pem.erase(std::remove(pem.begin(), pem.end(), '\r'), pem.end());

    // The host decides for every other certificate; false cancels the request without using the
    // callback.
    if (notifier_->isCertificateAllowed(pem)) {
        if (callback)
            callback->Continue(true);
        return true;
    }
    return false;
}

namespace {

// The error page's scheme. (veskar: needs no check: its handler never loads
// anything, it hands the address to the page.)
bool IsInternalScheme(const std::string& url)
{
    std::string scheme = url.substr(0, url.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme.size() < url.size() && scheme == "error";
}

// Loads started by the browser process are checked at once; a few waiting
// is plenty.
constexpr size_t kMaxInternalLoads = 8;

}  // namespace

void ClientHandler::trustHostURL(const std::string& url)
{
    // Starts a new host load: earlier redirect origins are forgotten, and the renderer of the main
    // browser, if there is one, gets the new origin at once.
    trustedOrigin_ = OriginOfURL(url);
    hostLoadPending_ = true;
    hostLoadRedirects_.clear();
    if (mainBrowser_)
        sendTrustedOrigin(mainBrowser_);
}

void ClientHandler::hostLoadRedirected(CefRefPtr<CefBrowser> browser, const std::string& url)
{
    // Before the engine goes on with the redirect, so that the renderer
    // knows the origin before the landing page runs; the commit decides.
    const std::string origin = OriginOfURL(url);
    // Opaque origins, the trusted one itself, duplicates and anything past kMaxHostLoadRedirects
    // are not added, and nothing is sent for them.
    if (origin == "null" || origin == trustedOrigin_ || hostLoadRedirects_.size() >= kMaxHostLoadRedirects ||
        std::find(hostLoadRedirects_.begin(), hostLoadRedirects_.end(), origin) != hostLoadRedirects_.end())
        return;
    hostLoadRedirects_.push_back(origin);
    sendTrustedOrigin(browser);
}

void ClientHandler::hostLoadCommitted(CefRefPtr<CefBrowser> browser, const std::string& url)
{
    if (!hostLoadPending_)
        return;
    hostLoadPending_ = false;
    std::vector<std::string> redirects;
    // The swap empties the member list, so the message sent below carries no redirect origins and
    // holds only the trusted one.
    redirects.swap(hostLoadRedirects_);
    // The application's load landed where its server sent it (the engine
    // says the top came from the application's load of an address, and the
    // load was redirected to this origin).
    const std::string origin = OriginOfURL(url);
    // The trusted origin moves only to a landing origin recorded from a redirect; otherwise it
    // stays as trustHostURL set it.
    if (CefEngineTopIsAddressLoad(browser) && std::find(redirects.begin(), redirects.end(), origin) != redirects.end())
        trustedOrigin_ = origin;
    // Nothing is sent when no redirect was recorded, since the origin then cannot have changed.
    if (!redirects.empty())
        sendTrustedOrigin(browser);
}

void ClientHandler::sendTrustedOrigin(CefRefPtr<CefBrowser> browser) const
{
    // The arguments are the key at 0, the trusted origin at 1, then one slot per redirect origin
    // from 2 on. With redirects r1 and r2 that gives [kTrustedOrigin, trusted, r1, r2].
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(process_messages::kWindowState);
    message->GetArgumentList()->SetString(0, window_state_keys::kTrustedOrigin);
    message->GetArgumentList()->SetString(1, trustedOrigin_);
    size_t next = 2;
    for (const std::string& origin : hostLoadRedirects_)
        message->GetArgumentList()->SetString(next++, origin);
    browser->SendProcessMessage(PID_RENDERER, message);
}

void ClientHandler::allowInternalLoad(const std::string& url)
{
    // Only error: addresses are recorded.
    if (!IsInternalScheme(url))
        return;
    // With eight waiting, the oldest is dropped to make room. Duplicates are kept, and each is
    // good for one navigation.
    if (internalLoads_.size() >= kMaxInternalLoads)
        internalLoads_.pop_front();
    internalLoads_.push_back(url);
}

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, bool isRedirect)
{
    const std::string url = request ? request->GetURL().ToString() : std::string();
    // Only the application's own load counts: a page's navigation that
    // replaced it has redirects of its own, which its server chooses.
    if (isRedirect && hostLoadPending_ && isMainBrowser(browser) && CefEngineMainLoadIsAddressLoad(browser))
        hostLoadRedirected(browser, url);
    if (IsInternalScheme(url)) {
        // Web content may not show the application's own pages (with its own
        // text in them): only loads the browser process started go there.
        auto started = std::find(internalLoads_.begin(), internalLoads_.end(), url);
        // Redirects to an error: address are always refused. A direct one must match a recorded
        // entry, which it uses up.
        if (isRedirect || started == internalLoads_.end()) {
            LOG(WARNING) << "Refused a navigation from web content to " << url.substr(0, 200);
            // True cancels the navigation.
            return true;
        }
        internalLoads_.erase(started);
    }
    // While windowDisabled_ is set, every other navigation is cancelled, a matched error page
    // included.
    return windowDisabled_;
}

CefRequestHandler::ReturnValue ClientHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                                   CefRefPtr<CefFrame> frame,
                                                                   CefRefPtr<CefRequest> request,
                                                                   CefRefPtr<CefRequestCallback> callback)
{
    // Logs only top-level document requests of main frames, and every request continues.
    if (request && frame && frame->IsMain() && request->GetResourceType() == RT_MAIN_FRAME)
        LOG(INFO) << " OnBeforeResourceLoad " << request->GetURL().ToString();
    return RV_CONTINUE;
}

bool ClientHandler::OnResourceResponse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response)
{
    if (!request || !response)
        return false;
    const std::string url = request->GetURL().ToString();
    if (frame && frame->IsMain() && request->GetResourceType() == RT_MAIN_FRAME)
        LOG(INFO) << " OnResourceResponse " << url;
    // A network response past any proxy challenge: offered credentials work.
    if (response->GetError() == 0 && response->GetStatus() != 407 && url.rfind("http", 0) == 0)
        proxyCredentials_.clear();
    // Only an error-free 200 goes unreported; any other status, redirects included, is logged.
    if (response->GetError() == 0 && response->GetStatus() == 200)
        return false;
    const std::string report = "console.log(\"Failure loading resouce: " + escapeDoubleQuoted(url) +
                               "\\nError code: " + std::to_string(static_cast<int>(response->GetError())) +
                               "\\nStatus code: " + std::to_string(response->GetStatus()) +
                               "\\nStatus text: " + escapeDoubleQuoted(response->GetStatusText().ToString()) + "\");";
    runInMainFrame(browser, report, url);
    // False leaves the request and its response as they are.
    return false;
}
