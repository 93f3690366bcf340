#pragma once

#include "IBrowserWindowInProcess.h"
#include "InProcessWindowEventHandler.h"
#include "include/internal/cef_ptr.h"

class IWebWindow;
class InProcessBrowserApp;
class NativeWindow;

// The browser window of one web window: each operation runs on the UI
// thread, in calling order, until the window's browser has closed.
CefRefPtr<IBrowserWindowInProcess> makeBrowserWindowInProcess(CefRefPtr<InProcessBrowserApp> app,
                                                              CefRefPtr<NativeWindow> window,
                                                              CefRefPtr<InProcessWindowEventHandler> handler,
                                                              IWebWindow* owner);
