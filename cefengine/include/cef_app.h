#pragma once

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_resource_bundle_handler.h"
#include "include/cef_scheme.h"

#if __has_include("include/cef_render_process_handler.h")
#include "include/cef_render_process_handler.h"
#else
// Until the renderer interface exists, an empty stand-in keeps this header
// usable.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {};
#endif

class CefApp;

// In a normal start returns -1 (the engine starts its own web processes);
// for a command line with "--type=" (a child the application was asked to
// run) returns 0 at once, and the caller exits with it.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Initialises the browser process on the calling thread, which becomes the
// UI thread. Only once per process.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);

// UI thread, after every browser has closed.
void CefShutdown();

// One non-blocking iteration of the UI thread's loop.
void CefDoMessageLoopWork();
// Runs the UI thread's loop until CefQuitMessageLoop.
void CefRunMessageLoop();
void CefQuitMessageLoop();
void CefSetOSModalLoop(bool osModalLoop);
void CefEnableHighDPISupport();

// The application's callbacks, in every process.
class CefApp : public virtual CefBaseRefCounted {
public:
    virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                               CefRefPtr<CefCommandLine> /*command_line*/)
    {}
    virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};
