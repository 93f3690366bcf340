/*
 * Serves two custom schemes with resource handlers the engine creates per request.
 * VeskarSchemeHandler never loads anything. Its ProcessRequest captures the URL, the referrer's
 * origin and whether this is a main-frame navigation. It then posts DeliverToTheWindow to the UI
 * thread, which finds the ClientHandler behind the browser and lets Deliver decide whether to
 * forward the URL to the renderer. ErrorSchemeHandler streams a fixed HTML page: ProcessRequest
 * rewinds it, GetResponseHeaders reports its full length, and ReadResponse hands it out in chunks.
 */
#include "client_app_schemes.h"

#include <algorithm>
#include <cstring>

#include "client_handler.h"
#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
#include "include/cef_process_message.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "names.h"

// The page's script splits the query string on '&'. The first part is shown as the error code; the
// second has '+' turned into spaces, is URL-decoded and shown as the message. For example,
// "?-105&Name%20not+resolved" shows code "-105" and message "Name not resolved". A malformed
// escape makes decoding throw, and the catch leaves the message blank.
const char ErrorSchemeHandler::kErrorPage[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en-US\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<style>\n"
    "html, body { height: 100%; margin: 0; font-size: 120%; }\n"
    "body { display: flex; align-items: center; justify-content: center; }\n"
    "#content { width: 600px; }\n"
    "#text { padding-left: 10px; }\n"
    "#details { font-size: 80%; }\n"
    "#details h3 { margin-bottom: 10px; }\n"
    "#values { padding-left: 10px; }\n"
    "</style>\n"
    "<script>\n"
    "function parseErrorInformation() {\n"
    "  var parts = window.location.search.replace(/^\\?/, '').split('&');\n"
    "  document.getElementById('errorCode').textContent = parts[0] || '';\n"
    "  try {\n"
    "    document.getElementById('errorMessage').textContent =\n"
    "        decodeURIComponent((parts[1] || '').replace(/\\+/g, ' '));\n"
    "  } catch (e) {\n"
    "  }\n"
    "}\n"
    "</script>\n"
    "</head>\n"
    "<body onload=\"parseErrorInformation()\">\n"
    "<div id=\"content\"><table><tr>\n"
    "<td><svg width=\"75\" viewBox=\"0 0 16 16\" xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<defs><linearGradient id=\"stop\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
    "<stop offset=\"0\" stop-color=\"#E23D2D\"/><stop offset=\"1\" stop-color=\"#CC3729\"/>\n"
    "</linearGradient></defs>\n"
    "<polygon points=\"5,16 0,11 0,5 5,0 11,0 16,5 16,11 11,16\" fill=\"url(#stop)\"/>\n"
    "<rect x=\"8\" y=\"4\" width=\"2\" height=\"6\" fill=\"#CC3729\"/>\n"
    "<rect x=\"8\" y=\"11.5\" width=\"2\" height=\"2\" fill=\"#CC3729\"/>\n"
    "<rect x=\"7\" y=\"3\" width=\"2\" height=\"6\" fill=\"#FFFFFF\"/>\n"
    "<rect x=\"7\" y=\"11\" width=\"2\" height=\"2\" fill=\"#FFFFFF\"/>\n"
    "</svg></td>\n"
    "<td id=\"text\">\n"
    "<h3>Unable to open the requested feature.</h3>\n"
    "Check your internet connection and proxy\n"
    "settings in VESKAR Web preferences and then try starting the feature again.<br>\n"
    "<div id=\"details\"><h3>Detailed information:</h3>\n"
    "<div id=\"values\">Error code: <span id=\"errorCode\"></span><br>\n"
    "Error message: <span id=\"errorMessage\"></span></div></div>\n"
    "</td></tr></table></div>\n"
    "</body>\n"
    "</html>\n";

// The frame, scheme name and request are ignored; each request gets a fresh handler bound only to
// the browser.
CefRefPtr<CefResourceHandler> VeskarSchemeHandlerFactory::Create(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame, const CefString& schemeName,
                                                                 CefRefPtr<CefRequest> request)
{
    return new VeskarSchemeHandler(browser);
}

namespace {

// Runs on the UI thread. If the host's client is not a ClientHandler, the cast yields null and
// Deliver refuses.
void DeliverToTheWindow(CefRefPtr<CefBrowser> browser, const std::string& url, const std::string& askingOrigin,
                        bool mainFrame)
{
    // A browser without a host yields a null client, which also ends in a refusal.
    CefRefPtr<CefClient> client = browser->GetHost() ? browser->GetHost()->GetClient() : nullptr;
    VeskarSchemeHandler::Deliver(dynamic_cast<ClientHandler*>(client.get()), browser, url, askingOrigin, mainFrame);
}

}  // namespace

// Every condition must hold or the request is only logged and false returned. The logged URL is
// cut to 200 characters to bound log lines.
bool VeskarSchemeHandler::Deliver(const ClientHandler* handler, CefRefPtr<CefBrowser> browser, const std::string& url,
                                  const std::string& askingOrigin, bool mainFrame)
{
    // An empty origin is refused here, before isTrustedOrigin is asked.
    if (!browser || !mainFrame || !handler || askingOrigin.empty() || !handler->isTrustedOrigin(askingOrigin)) {
        LOG(WARNING) << "Refused a request of " << url.substr(0, 200) << " from "
                     << (askingOrigin.empty() ? std::string("a document the engine does not name") : askingOrigin)
                     << (mainFrame ? "" : " that is no navigation of the main frame")
                     << ": only the window's own pages reach its \"veskar\" handling";
        return false;
    }
    // The URL is wrapped in a list placed at argument 0, so the receiver reads argument 0 as a
    // list and its element 0 as the URL.
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("veskarHREFClicked");
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetString(0, url);
    message->GetArgumentList()->SetList(0, list);
    browser->SendProcessMessage(PID_RENDERER, message);
    return true;
}

bool VeskarSchemeHandler::ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback)
{
    // Decided now, from what the engine says of this request: a navigation
    // of the main frame (a link, a script, a form) whose referrer is of the
    // window's trusted origin. The referrer is the engine's: it names the
    // document that started the navigation (a frame of another origin, a
    // pop-up navigating its opener, an opener navigating its pop-up), and a
    // page can only withhold it, never forge it. An image, a script or a
    // fetch, another frame's navigation and a request without a referrer
    // reach nobody.
    if (!browser_ || !request)
        return false;
    const std::string url = request->GetURL().ToString();
    const std::string referrer = request->GetReferrerURL().ToString();
    // No referrer leaves the origin empty, which Deliver always refuses.
    const std::string askingOrigin = referrer.empty() ? std::string() : OriginOfURL(referrer);
    const bool mainFrame = request->GetResourceType() == RT_MAIN_FRAME;
    // The URL, origin and flag are bound as copies, so the request object is not used once this
    // returns.
    CefPostTask(TID_UI, base::Bind(&DeliverToTheWindow, browser_, url, askingOrigin, mainFrame));
    return false;  // Nothing is loaded; the page stays where it is.
}

CefRefPtr<CefResourceHandler> ErrorSchemeHandlerFactory::Create(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame, const CefString& schemeName,
                                                                CefRefPtr<CefRequest> request)
{
    return new ErrorSchemeHandler(browser);
}

// Every request restarts at the first byte. Continue tells the engine the headers are ready, and
// returning true takes the request.
bool ErrorSchemeHandler::ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback)
{
    page_ = kErrorPage;
    offset_ = 0;
    if (callback)
        callback->Continue();
    return true;
}

void ErrorSchemeHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64& responseLength,
                                            CefString& redirectUrl)
{
    if (response) {
        response->SetMimeType("text/html");
        response->SetStatus(200);
    }
    // The whole page length is announced up front, so the engine knows when ReadResponse has
    // delivered everything.
    responseLength = static_cast<int64>(page_.size());
}

// Returning false with bytesRead 0 ends the response. For a 3000-byte page read in 1024-byte
// requests, this yields 1024, 1024 and 952 bytes, then false.
bool ErrorSchemeHandler::ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback> callback)
{
    bytesRead = 0;
    if (offset_ >= page_.size() || bytesToRead <= 0 || !dataOut)
        return false;
    // The count is capped by both the caller's buffer and the bytes still unsent, so offset_ never
    // passes the page's size.
    const size_t count = std::min(static_cast<size_t>(bytesToRead), page_.size() - offset_);
    std::memcpy(dataOut, page_.data() + offset_, count);
    offset_ += count;
    bytesRead = static_cast<int>(count);
    return true;
}
