#pragma once

#include <map>
#include <vector>

#include "include/cef_base.h"

// A command line: program, switches ("--name" or "--name=value", also with a
// single "-") and arguments. A lone "--" ends switch parsing.
class CefCommandLine : public virtual CefBaseRefCounted {
public:
    typedef std::vector<CefString> ArgvList;
    typedef std::map<CefString, CefString> SwitchMap;
    typedef std::vector<CefString> ArgumentList;

    static CefRefPtr<CefCommandLine> CreateCommandLine();
    // The process's command line as CefInitialize (or, in a renderer, the
    // browser process) gave it; read-only.
    static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

    virtual bool IsValid() = 0;
    virtual bool IsReadOnly() = 0;
    virtual CefRefPtr<CefCommandLine> Copy() = 0;
    virtual void InitFromArgv(int argc, const char* const* argv) = 0;
    virtual void InitFromString(const CefString& command_line) = 0;
    virtual void Reset() = 0;
    virtual void GetArgv(std::vector<CefString>& argv) = 0;
    virtual CefString GetCommandLineString() = 0;
    virtual CefString GetProgram() = 0;
    virtual void SetProgram(const CefString& program) = 0;
    virtual bool HasSwitches() = 0;
    virtual bool HasSwitch(const CefString& name) = 0;
    virtual CefString GetSwitchValue(const CefString& name) = 0;
    virtual void GetSwitches(SwitchMap& switches) = 0;
    virtual void AppendSwitch(const CefString& name) = 0;
    virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
    virtual bool HasArguments() = 0;
    virtual void GetArguments(ArgumentList& arguments) = 0;
    virtual void AppendArgument(const CefString& argument) = 0;
    virtual void PrependWrapper(const CefString& wrapper) = 0;
};
