#pragma once

#include "include/cef_base.h"
#include "include/cef_command_line.h"
#include "include/cef_print_handler.h"
#include "include/cef_values.h"

// Browser-process callbacks, on the UI thread unless noted.
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    // The global request context is ready; browsers may be created.
    virtual void OnContextInitialized() {}
    // Called for each web process the engine starts.
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*command_line*/) {}
    // |extra_info| reaches CefRenderProcessHandler::OnRenderThreadCreated in the
    // new renderer. Called once, before the first web process starts (the engine
    // hands every web process the same initialisation data).
    virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> /*extra_info*/) {}
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
    // Only with CefSettings::external_message_pump: asks for a call of
    // CefDoMessageLoopWork after |delay_ms|.
    virtual void OnScheduleMessagePumpWork(int64 /*delay_ms*/) {}
};
