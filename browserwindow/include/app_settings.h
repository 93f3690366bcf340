// Start-up of the browser-window library: the process-wide command line, the
// CEF settings taken from switches and environment, CEF initialisation with
// the library's URL schemes, and the resource folders beside the executable.
#pragma once

#include <string>

#include "include/cef_app.h"
#include "include/cef_command_line.h"

class ClientApp;

// Makes a new process-wide command line from |argv| (replacing any earlier).
void AppInitCommandLine(int argc, const char* const* argv);
// The process-wide command line; empty before AppInitCommandLine.
CefRefPtr<CefCommandLine> AppGetCommandLine();
// Fills locale, cache path, log severity and log file of |settings| from the
// command line and the environment. Does nothing without a command line.
void AppGetSettings(CefSettings& settings);
// Initialises CEF with |app| and registers the "veskar" and "error" scheme
// factories. Returns false (and registers nothing) when there is no command
// line or CefInitialize fails, so that the caller can exit with an error.
bool AppInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<ClientApp> app,
                   void* windowsSandboxInfo);

// "cef_resources" / "cef_locales" beside the running executable. On failure
// |dir| is left unchanged.
bool GetResourceDir(std::string& dir);
bool GetLocaleDir(std::string& dir);
// Appends the bytes of resource file |name| to |data| (not cleared first).
bool LoadBinaryResource(const char* name, std::string& data);

namespace app_settings_detail {
// The full target of symbolic link |path|, however long. False when it cannot
// be read.
bool ReadSymbolicLink(const std::string& path, std::string& target);
// |executablePath| up to and including its last "/", followed by |leaf|.
// False when the path holds no "/".
bool SiblingOfExecutable(const std::string& executablePath, const char* leaf, std::string& dir);
// Appends the bytes of |folder| + "/" + |name| to |data|.
bool AppendFile(const std::string& folder, const char* name, std::string& data);
// CEF locale for the value of the "locale" switch.
std::string LocaleFromSwitch(const std::string& value);
}  // namespace app_settings_detail
