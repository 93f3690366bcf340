#pragma once

// The back ends as the host library makes and steers them. The host library
// includes this header and no other of the back ends'.

#include <memory>
#include <string>
#include <vector>

#include "BrowserProcessSettings.h"
#include "IBackEndFactory.h"

namespace webwindow_backends {

// Windows of the out-of-process back end, each shown by its shared browser
// process.
std::shared_ptr<webwindow_hostapi::BackEndFactory> makeExtProcessFactory();

// The out-of-process back end's process-wide settings and state.
namespace extprocess {
int debugPort();
// Taken only while no browser process exists; ignored otherwise.
void setStartupOptions(std::string options);
std::vector<std::string> startupOptions();
void setProxyCredentials(std::string credentials);
bool hasBrowserProcess();
// True from the start of the host's exit hook: no handler is called any more.
bool exiting();
void setSettings(const BrowserProcessSettings& settings);
BrowserProcessSettings settings();
}  // namespace extprocess

}  // namespace webwindow_backends
