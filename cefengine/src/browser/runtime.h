#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "include/cef_app.h"

namespace cefengine {

struct CustomScheme {
    std::string name;
    bool is_standard = false;
    bool is_local = false;
    bool is_display_isolated = false;
    bool is_secure = false;
    bool is_cors_enabled = false;
    bool is_csp_bypassing = false;
};

// Process-wide state of the browser side, touched on the UI thread.
struct Runtime {
    bool initialized = false;
    CefRefPtr<CefApp> app;
    CefSettings settings;
    std::vector<CustomScheme> custom_schemes;
    // "a{sv}" handed to every web process (see the layer's README).
    GVariant* init_user_data = nullptr;
    GMainLoop* run_loop = nullptr;
    bool quit_requested = false;
};

Runtime& GetRuntime();

// Prepares a new web context for the layer: web extensions and their
// initialisation data, custom scheme flags, cache model.
void SetUpWebContext(WebKitWebContext* context);

// The web settings every view starts from (hardware acceleration policy
// and the like), adjusted by |settings|.
WebKitSettings* CreateWebSettings(const CefBrowserSettings& settings);

// Whether views with |settings| keep frames of another origin from
// navigating the top document without a user gesture: it takes the page's
// navigate events, and script.
bool TopNavigationRuleApplies(WebKitSettings* settings);

}  // namespace cefengine
