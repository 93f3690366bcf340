#include "client_app_schemes.h"

#include <algorithm>
#include <cstring>

#include <deque>
#include <mutex>
#include <utility>

#include "include/base/cef_logging.h"
#include "include/cef_process_message.h"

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

CefRefPtr<CefResourceHandler> VeskarSchemeHandlerFactory::Create(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame, const CefString& schemeName,
                                                                 CefRefPtr<CefRequest> request)
{
    return new VeskarSchemeHandler(browser);
}

namespace {

// Links followed and not yet asked for, by browser id. A followed link is
// asked for at once; a few waiting is plenty.
constexpr size_t kMaxFollowedLinks = 16;
std::mutex g_followedLinksLock;
std::deque<std::pair<int, std::string>> g_followedLinks;

bool TakeFollowedLink(int browserId, const std::string& url)
{
    std::lock_guard<std::mutex> lock(g_followedLinksLock);
    for (auto it = g_followedLinks.begin(); it != g_followedLinks.end(); ++it) {
        if (it->first == browserId && it->second == url) {
            g_followedLinks.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace

void VeskarSchemeHandler::LinkFollowed(int browserId, const std::string& url)
{
    std::lock_guard<std::mutex> lock(g_followedLinksLock);
    if (g_followedLinks.size() >= kMaxFollowedLinks)
        g_followedLinks.pop_front();
    g_followedLinks.emplace_back(browserId, url);
}

bool VeskarSchemeHandler::ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback)
{
    // The main frame's navigations reach the page's callback (a link, a
    // script, a form), and so do links that a frame allowed to drive the
    // window followed; not an image, script or fetch, nor another frame's
    // navigation.
    const std::string requested = request ? request->GetURL().ToString() : std::string();
    // A followed link is taken by its own request, whatever its frame.
    const bool followed = browser_ && TakeFollowedLink(browser_->GetIdentifier(), requested);
    const bool mainFrame = request && request->GetResourceType() == RT_MAIN_FRAME;
    if (!browser_ || (!followed && !mainFrame)) {
        LOG(WARNING) << "Ignored a request of " << requested.substr(0, 200)
                     << " that is no navigation of the main frame and no followed link";
        return false;
    }
    if (browser_ && request) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("veskarHREFClicked");
        CefRefPtr<CefListValue> url = CefListValue::Create();
        url->SetString(0, request->GetURL());
        message->GetArgumentList()->SetList(0, url);
        browser_->SendProcessMessage(PID_RENDERER, message);
    }
    return false;  // Nothing is loaded; the page stays where it is.
}

CefRefPtr<CefResourceHandler> ErrorSchemeHandlerFactory::Create(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame, const CefString& schemeName,
                                                                CefRefPtr<CefRequest> request)
{
    return new ErrorSchemeHandler(browser);
}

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
    responseLength = static_cast<int64>(page_.size());
}

bool ErrorSchemeHandler::ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback> callback)
{
    bytesRead = 0;
    if (offset_ >= page_.size() || bytesToRead <= 0 || !dataOut)
        return false;
    const size_t count = std::min(static_cast<size_t>(bytesToRead), page_.size() - offset_);
    std::memcpy(dataOut, page_.data() + offset_, count);
    offset_ += count;
    bytesRead = static_cast<int>(count);
    return true;
}
