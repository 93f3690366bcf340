/*
 * Holds the in-process browser's settings and turns them into switches of the engine's command
 * line. OnBeforeCommandLineProcessing always adds browser-in-process, then applies either the
 * host's startup options or, when there are none, a fixed default set built from the owner's
 * fields. Options are split at spaces, screened by unusableTokenReason and split at "=" by
 * getSwitchPart. The debug port and cache path they name are written back into the owner, so its
 * getters report them afterwards.
 */
#include "BrowserAppInProcess.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "FunctionsLog.h"

namespace {

// Splits at every "="; a trailing "=" adds no part.
std::vector<std::string> splitAtEquals(const std::string& token)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = token.find('=', start);
        if (at == std::string::npos) {
            parts.push_back(token.substr(start));
            break;
        }
        parts.push_back(token.substr(start, at - start));
        start = at + 1;
    }
    // Example: "--a=b=" splits into "--a", "b" and ""; the empty last part is dropped, leaving
    // two. A lone "=" keeps one empty part.
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
    return parts;
}

std::string withoutLeadingDashes(const std::string& text)
{
    const auto first = text.find_first_not_of('-');
    // An empty text, or one of dashes only, gives an empty result.
    return first == std::string::npos ? std::string() : text.substr(first);
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

BrowserAppInProcess::BrowserAppInProcess(std::string startupOptions, std::string locale, int debugPort, bool disableGpu,
                                         std::string proxyServer)
    : locale_(std::move(locale)),
      disableGpu_(disableGpu),
      debugPort_(debugPort),
      proxyServer_(std::move(proxyServer)),
      startupOptions_(std::move(startupOptions))
{}

BrowserAppInProcess::~BrowserAppInProcess() = default;

bool BrowserAppInProcess::Release() const
{
    // The object deletes itself when its last reference goes, so it must be created with new and
    // held through references.
    if (count_.Release()) {
        delete this;
        return true;
    }
    return false;
}

BrowserAppInProcess::ClientAppInProcess::ClientAppInProcess(CefRefPtr<BrowserAppInProcess> owner)
    : owner_(std::move(owner))
{}

BrowserAppInProcess::ClientAppInProcess::~ClientAppInProcess()
{
    owner_ = nullptr;
}

void BrowserAppInProcess::ClientAppInProcess::OnBeforeCommandLineProcessing(const CefString& processType,
                                                                            CefRefPtr<CefCommandLine> commandLine)
{
    if (!commandLine || !owner_)
        return;
    commandLine->AppendSwitch("browser-in-process");
    // Startup options replace the whole default set below: no locale, debug port, GPU or other
    // default switch is added then.
    if (!owner_->startupOptions_.empty()) {
        applyStartupOptions(commandLine);
        return;
    }
    commandLine->AppendSwitchWithValue("locale", owner_->locale_);
    commandLine->AppendSwitchWithValue("cache-path", owner_->cachePath_);
    if (owner_->disableGpu_) {
        commandLine->AppendSwitch("disable-accelerated-2d-canvas");
        commandLine->AppendSwitch("disable-gpu-compositing");
    }
    commandLine->AppendSwitchWithValue("proxy-bypass-list", "<local>");
    commandLine->AppendSwitchWithValue("custom-close-listener-enable", "1");
    commandLine->AppendSwitchWithValue("remote-debugging-port", std::to_string(owner_->debugPort_));
    commandLine->AppendSwitchWithValue("log-severity", "disable");
    commandLine->AppendSwitch("disable-background-timer-throttling");
    commandLine->AppendSwitch("disable-renderer-backgrounding");
    commandLine->AppendSwitch("disable-gpu-shader-disk-cache");
}

std::string BrowserAppInProcess::ClientAppInProcess::getSwitchPart(const std::string& token, int index)
{
    const std::vector<std::string> parts = splitAtEquals(token);
    // Example: for "--remote-debugging-port=9222", index 0 gives "remote-debugging-port" and index
    // 1 gives "9222"; index 2 or a negative index gives an empty text.
    if (index < 0 || static_cast<std::size_t>(index) >= parts.size())
        return std::string();
    return withoutLeadingDashes(parts[static_cast<std::size_t>(index)]);
}

std::string BrowserAppInProcess::ClientAppInProcess::unusableTokenReason(const std::string& token)
{
    if (withoutLeadingDashes(token).empty())
        return "it holds only dashes";
    // A token without "=" is a plain switch, usable unless it names one of the two options that
    // need a value.
    if (token.find('=') == std::string::npos) {
        if (contains(token, "remote-debugging-port") || contains(token, "cache-path"))
            return "it has no value";
        return std::string();
    }
    const std::vector<std::string> parts = splitAtEquals(token);
    // Reached for a token such as "--a=", whose trailing empty part splitAtEquals drops.
    if (parts.size() < 2)
        return "it ends in its first \"=\"";
    for (const auto& part : parts) {
        // Catches a doubled "=", as in "--a==b", or a part made only of dashes.
        if (withoutLeadingDashes(part).empty())
            return "one of its parts is empty";
    }
    return std::string();
}

void BrowserAppInProcess::ClientAppInProcess::applyStartupOptions(CefRefPtr<CefCommandLine> commandLine)
{
    const std::string& options = owner_->startupOptions_;
    std::string::size_type start = 0;
    // The <= lets the last token, which has no space after it, be read; a trailing or doubled
    // space gives an empty token, which is skipped.
    while (start <= options.size()) {
        auto end = options.find(' ', start);
        if (end == std::string::npos)
            end = options.size();
        const std::string token = options.substr(start, end - start);
        start = end + 1;
        // Words not starting with a dash are dropped without a log entry.
        if (token.empty() || token[0] != '-')
            continue;
        const std::string reason = unusableTokenReason(token);
        if (!reason.empty()) {
            functions_log::message("Skipping the startup option \"" + token + "\": " + reason);
            continue;
        }
        if (token.find('=') == std::string::npos) {
            const std::string name = withoutLeadingDashes(token);
            commandLine->AppendSwitch(name);
            recordStartupOption(name);
        } else {
            // Only the first two parts reach the command line: "--a=b=c" adds switch a with value
            // b. The whole token is recorded so its value can be read again.
            commandLine->AppendSwitchWithValue(getSwitchPart(token, 0), getSwitchPart(token, 1));
            recordStartupOption(token);
        }
    }
}

void BrowserAppInProcess::ClientAppInProcess::recordStartupOption(const std::string& token)
{
    if (contains(token, "remote-debugging-port")) {
        const std::string text = getSwitchPart(token, 1);
        // strtol gives 0 for a text that is no number, such as "abc"; the clamp stops a long
        // beyond the int range from wrapping, so a value above INT_MAX becomes INT_MAX.
        const long port = std::strtol(text.c_str(), nullptr, 10);
        const int value = static_cast<int>(std::clamp<long>(port, INT_MIN, INT_MAX));
        // The engine's start repeats this; an unchanged value is not written again.
        if (owner_->debugPort_ != value)
            owner_->debugPort_ = value;
    } else if (contains(token, "cache-path")) {
        const std::string path = getSwitchPart(token, 1);
        if (owner_->cachePath_ != path)
            owner_->cachePath_ = path;
    }
}
