#include "webwindowManager_extprocess.h"

#include <dlfcn.h>

#include <thread>

#include <Poco/Path.h>

#include "BrowserAppProcess.h"
#include "foundation/log/diagnostic_logger.h"

namespace {

foundation::log::diagnostic_logger g_managerLog("webwindow::process");

}  // namespace

webwindowManager_extprocess* webwindowManager_extprocess::Instance()
{
    // Created once and never destroyed: windows and back-end threads may
    // still reach it while the host process exits.
    static webwindowManager_extprocess* instance = new webwindowManager_extprocess();
    return instance;
}

void webwindowManager_extprocess::setStartupOptions(std::string options)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_browserProcess)
        _startupOptions = std::move(options);
}

std::vector<std::string> webwindowManager_extprocess::getCurrentStartupOptions() const
{
    std::shared_ptr<BrowserAppProcess> process;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        process = _browserProcess;
    }
    if (!process)
        return {std::string()};
    return process->arguments();
}

void webwindowManager_extprocess::setProxyCredentials(std::string credentials)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_browserProcess)
        _proxyCredentials = std::move(credentials);
}

std::string webwindowManager_extprocess::getProxyCredentials()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _proxyCredentials;
}

int webwindowManager_extprocess::getDebugPort() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _browserProcess ? _browserProcess->debugPort() : 0;
}

bool webwindowManager_extprocess::hasBrowserProcess()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<bool>(_browserProcess);
}

std::shared_ptr<BrowserAppProcess> webwindowManager_extprocess::browserProcess()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _browserProcess;
}

int webwindowManager_extprocess::nextWindowId()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return ++_windowCounter;
}

std::shared_ptr<BrowserAppProcess> webwindowManager_extprocess::createBrowser(int debugPort, std::string locale,
                                                                              bool disableGpu,
                                                                              std::string proxyServer,
                                                                              std::string executablePath)
{
    std::lock_guard<std::mutex> creating(_createMutex);
    std::string options;
    BrowserProcessSettings settings;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_browserProcess && !_browserProcess->hasEnded())
            return _browserProcess;
        options = _startupOptions;
        settings = _settings;
    }
    std::shared_ptr<BrowserAppProcess> created(
        new BrowserAppProcess(options, debugPort, std::move(locale), disableGpu, std::move(proxyServer),
                              std::move(executablePath), settings),
        &webwindowManager_extprocess::disposeProcess);
    std::shared_ptr<BrowserAppProcess> previous;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        previous = std::move(_browserProcess);
        _browserProcess = created;
    }
    previous.reset();  // shut down once nobody else holds it
    return created;
}

void webwindowManager_extprocess::closeBrower()
{
    std::shared_ptr<BrowserAppProcess> previous;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        previous = std::move(_browserProcess);
        _browserProcess.reset();
    }
    previous.reset();
}

void webwindowManager_extprocess::closeBrowserIf(const std::shared_ptr<BrowserAppProcess>& expected)
{
    std::shared_ptr<BrowserAppProcess> previous;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!expected || _browserProcess != expected)
            return;
        previous = std::move(_browserProcess);
        _browserProcess.reset();
    }
    previous.reset();
}

void webwindowManager_extprocess::setSettings(const BrowserProcessSettings& settings)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _settings = settings;
}

BrowserProcessSettings webwindowManager_extprocess::settings() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _settings;
}

void webwindowManager_extprocess::disposeProcess(BrowserAppProcess* process)
{
    if (!BrowserAppProcess::onBackendTaskThread()) {
        delete process;
        return;
    }
    // The last reference went away inside a handler on one of the back end's
    // own tasks; shutting down there would wait for that very task.
    webwindowManager_extprocess* manager = Instance();
    std::lock_guard<std::mutex> lock(manager->_reapMutex);
    manager->_toReap.push_back(process);
    if (!manager->_reaperStarted) {
        manager->_reaperStarted = true;
        std::thread(&webwindowManager_extprocess::reap, manager).detach();
    }
    manager->_reapCondition.notify_one();
}

void webwindowManager_extprocess::reap()
{
    for (;;) {
        BrowserAppProcess* process = nullptr;
        {
            std::unique_lock<std::mutex> lock(_reapMutex);
            _reapCondition.wait(lock, [this] { return !_toReap.empty(); });
            process = _toReap.front();
            _toReap.pop_front();
        }
        delete process;
    }
}

std::string webwindowManager_extprocess::getDefaultExecutablePath()
{
    return getLibraryFolder() + "VESKARWindow";
}

std::string webwindowManager_extprocess::getLibraryFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&webwindowManager_extprocess::getLibraryFolder), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return std::string();
    // The loader may report a relative name; the child runs in this folder
    // and is found by this path, so it is made absolute.
    Poco::Path path(info.dli_fname);
    path.makeAbsolute();
    return path.parent().toString();
}
