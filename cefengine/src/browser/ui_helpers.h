#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "include/cef_client.h"
#include "include/cef_ssl_info.h"

namespace cefengine {

class BrowserHostImpl;

// The widget of this process whose own GDK window has the X11 id |xid|, or
// null.
GtkWidget* FindWidgetForXid(unsigned long xid);
// Puts |child| into |container| (fixed/layout at x, y; boxes packed to fill;
// an empty bin; a bin's child container). False when it cannot hold it.
bool PlaceWidget(GtkWidget* child, GtkWidget* container, int x, int y, int width, int height);

// The browser-started file dialog: the client's dialog handler, else a GTK
// file chooser. |download_destination| marks the save dialog of a download
// (see CefEngineIsDownloadDestinationDialog).
void RunHostFileDialog(CefRefPtr<BrowserHostImpl> browser, cef_file_dialog_mode_t mode, const CefString& title,
                       const CefString& default_file_path, const std::vector<CefString>& accept_filters,
                       int selected_accept_filter, CefRefPtr<CefRunFileDialogCallback> callback,
                       bool download_destination = false);

// Runs the client's OnBeforeContextMenu; true when a menu is to be shown.
bool RunContextMenuHandler(CefRefPtr<BrowserHostImpl> browser, CefRefPtr<CefContextMenuHandler> handler,
                           WebKitContextMenu* menu, WebKitHitTestResult* hit);

CefKeyEvent MakeKeyEvent(const GdkEventKey* event);
std::string AuthSchemeName(WebKitAuthenticationScheme scheme);
// True for addresses of schemes that no part of the engine serves.
bool IsExternalProtocol(BrowserHostImpl* browser, const char* uri);
CefRefPtr<CefSSLInfo> MakeSSLInfo(GTlsCertificate* cert, GTlsCertificateFlags errors);

}  // namespace cefengine
