/*
 * Builds the process-wide command line, turns its switches and the logging environment variables
 * into CEF settings, starts CEF with the application's scheme handlers, and finds resource and
 * locale folders beside the running executable. AppInitCommandLine must run first: it stores the
 * command line in a function-local static that AppGetSettings and AppInitialize read. Without it,
 * AppGetSettings leaves the settings as they are and AppInitialize answers false. Resource files
 * are read from the "cef_resources" folder next to the target of /proc/self/exe.
 */
#include "app_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "client_app.h"
#include "client_app_schemes.h"
#include "include/base/cef_logging.h"
#include "include/cef_scheme.h"
#include "names.h"

namespace {

// The command line stays null until AppInitCommandLine stores one.
CefRefPtr<CefCommandLine>& processCommandLine()
{
    static CefRefPtr<CefCommandLine> commandLine;
    return commandLine;
}

// Severity for a QX_WEBWINDOW_LOG_LEVEL value; only all lower or all upper
// case words count. False for anything else.
bool severityFromLevel(const std::string& value, cef_log_severity_t& severity)
{
    static const struct {
        const char* lower;
        const char* upper;
        cef_log_severity_t severity;
    } kLevels[] = {
        {"disable", "DISABLE", LOGSEVERITY_DISABLE}, {"fatal", "FATAL", LOGSEVERITY_FATAL},
        {"error", "ERROR", LOGSEVERITY_ERROR},       {"warning", "WARNING", LOGSEVERITY_WARNING},
        {"info", "INFO", LOGSEVERITY_INFO},          {"verbose", "VERBOSE", LOGSEVERITY_VERBOSE},
    };
    // A mixed-case word such as "Error" matches neither column, so it falls through to false.
    for (const auto& level : kLevels) {
        if (value == level.lower || value == level.upper) {
            severity = level.severity;
            return true;
        }
    }
    return false;
}

const char* environmentValue(const char* name)
{
    return std::getenv(name);
}

}  // namespace

namespace app_settings_detail {

bool ReadSymbolicLink(const std::string& path, std::string& target)
{
    // readlink does not say when it truncated, so grow the buffer until the
    // answer leaves room to spare.
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return false;
        // A length equal to the buffer size may be truncated, so only a shorter answer is taken.
        // For example, a 1024-byte target read into 1024 bytes is read again with 2048.
        if (static_cast<size_t>(length) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        // The buffer doubles from 1024 up to 1 MiB. A target that still fills 1 MiB fails instead
        // of growing further.
        if (buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool SiblingOfExecutable(const std::string& executablePath, const char* leaf, std::string& dir)
{
    // The directory keeps its trailing slash, so "/opt/app/bin" with "cef_resources" gives
    // "/opt/app/cef_resources". A path without "/" fails and leaves |dir| unchanged.
    const std::string::size_type slash = executablePath.rfind('/');
    if (slash == std::string::npos)
        return false;
    dir = executablePath.substr(0, slash + 1) + leaf;
    return true;
}

// Appends to |data| instead of replacing it. A null name, a directory, or a file that cannot be
// opened answers false and leaves |data| untouched.
bool AppendFile(const std::string& folder, const char* name, std::string& data)
{
    if (!name)
        return false;
    std::error_code error;
    if (std::filesystem::is_directory(folder + "/" + name, error))
        return false;
    std::ifstream file(folder + "/" + name, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return false;
    std::vector<char> block(65536);
    // The last, short read still reports its count, so the tail of the file is kept. A read error
    // partway through still answers true, with the bytes read so far.
    while (file) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = file.gcount();
        if (got > 0)
            data.append(block.data(), static_cast<size_t>(got));
    }
    return true;
}

std::string LocaleFromSwitch(const std::string& value)
{
    // A listed locale is kept whole, with underscores turned into hyphens. Any other value is cut
    // to its first two characters, and a shorter value is kept as it is.
    for (const char* known : browserwindow_names::kKnownLocales) {
        if (value == known) {
            std::string locale(value);
            for (char& c : locale) {
                if (c == '_')
                    c = '-';
            }
            return locale;
        }
    }
    return value.substr(0, 2);
}

}  // namespace app_settings_detail

void AppInitCommandLine(int argc, const char* const* argv)
{
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    processCommandLine() = commandLine;
    commandLine->InitFromArgv(argc, argv);
}

CefRefPtr<CefCommandLine> AppGetCommandLine()
{
    return processCommandLine();
}

void AppGetSettings(CefSettings& settings)
{
    CefRefPtr<CefCommandLine> commandLine = processCommandLine();
    if (!commandLine)
        return;

    if (commandLine->HasSwitch(browserwindow_names::kLocaleSwitch)) {
        const std::string value = commandLine->GetSwitchValue(browserwindow_names::kLocaleSwitch).ToString();
        CefString(&settings.locale) = app_settings_detail::LocaleFromSwitch(value);
    }

    // An absent switch yields an empty value, which is written to cache_path as well.
    CefString(&settings.cache_path) = commandLine->GetSwitchValue(browserwindow_names::kCachePathSwitch);

    const char* level = environmentValue("QX_WEBWINDOW_LOG_LEVEL");
    const char* logFile = environmentValue("QX_WEBWINDOW_LOG_FILE");
    if (level) {
        cef_log_severity_t severity;
        // An unknown level keeps the severity that was already set, and the log-file choice below
        // still runs.
        if (severityFromLevel(level, severity))
            settings.log_severity = severity;
        else
            std::fprintf(stderr,
                         "QX_WEBWINDOW_LOG_LEVEL: unknown value \"%s\" ignored (use disable, fatal, "
                         "error, warning, info or verbose)\n",
                         level);
        // An explicit QX_WEBWINDOW_LOG_FILE wins. Otherwise a file in VESKAR_LOG_DIR is used only
        // when logging is not disabled. Without a level, only the explicit file counts.
        if (logFile) {
            CefString(&settings.log_file) = logFile;
        } else if (settings.log_severity != LOGSEVERITY_DISABLE) {
            if (const char* logDir = environmentValue("VESKAR_LOG_DIR"))
                CefString(&settings.log_file) = std::string(logDir) + "/webwindow.log";
        }
    } else if (logFile) {
        CefString(&settings.log_file) = logFile;
    }
}

bool AppInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<ClientApp> app,
                   void* windowsSandboxInfo)
{
    if (!processCommandLine())
        return false;
    // The renderer factory is registered before CefInitialize starts any processes.
    ClientAppRegisterRendererFactory();
    if (!CefInitialize(args, settings, app.get(), windowsSandboxInfo)) {
        LOG(ERROR) << "CefInitialize failed";
        return false;
    }
    // The scheme handlers are registered only after CefInitialize succeeds. A failed start answers
    // false with none registered.
    CefRegisterSchemeHandlerFactory("veskar", "", new VeskarSchemeHandlerFactory());
    CefRegisterSchemeHandlerFactory("error", "", new ErrorSchemeHandlerFactory());
    return true;
}

namespace {
bool executableSibling(const char* leaf, std::string& dir)
{
    std::string executable;
    if (!app_settings_detail::ReadSymbolicLink("/proc/self/exe", executable))
        return false;
    return app_settings_detail::SiblingOfExecutable(executable, leaf, dir);
}
}  // namespace

bool GetResourceDir(std::string& dir)
{
    return executableSibling("cef_resources", dir);
}

bool GetLocaleDir(std::string& dir)
{
    return executableSibling("cef_locales", dir);
}

// Answers false when the executable's path cannot be read or the file cannot be read. Otherwise
// the file's bytes are appended to |data|.
bool LoadBinaryResource(const char* name, std::string& data)
{
    std::string folder;
    if (!GetResourceDir(folder))
        return false;
    return app_settings_detail::AppendFile(folder, name, data);
}
