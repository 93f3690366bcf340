// A host that sets the out-of-process back end's limits, built against an
// installed package: the settings' header comes with it.
#include <iostream>

#include <qxwebwindow/webwindowManager.h>

int main()
{
    // guide:settings
    auto manager = webwindowManager::webwindowManagerInstance();
    BrowserProcessSettings settings = manager->browserProcessSettings();
    settings.exitTimeoutMs = 500;  // at exit with windows open, wait at most 0.5 s each time
    manager->setBrowserProcessSettings(settings);
    // end guide:settings
    std::cout << "exitTimeoutMs: " << manager->browserProcessSettings().exitTimeoutMs << std::endl;
    return 0;
}
