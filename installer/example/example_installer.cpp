// An example installer: lives in <root>/bin/tux64/ of its installation,
// shows the splash, starts the Java VM and the install service and shows the
// installer page from the service until the page closes its window.
//
//   qxinstaller_example [--mode=interactive|headless|silent] [--autoclose] [--result=N]
//
// --autoclose makes the page close itself once loaded; --result is what the
// silent installer answers. The exit status is the launcher's result.

#include <iostream>
#include <map>
#include <string>

#include "JailContainerException.h"
#include "JailContainerLauncher.h"

namespace {

const char kClientJar[] = "java/jarext/example/example_installer.jar";

}  // namespace

int main(int argc, const char** argv)
{
    const auto arguments = JailContainerLauncher::parseCommandLineArguments(argc, argv);
    const auto option = [&arguments](const std::string& name) {
        const auto found = arguments.options.find(name);
        return found == arguments.options.end() ? std::string() : found->second;
    };
    const std::string mode = option("mode").empty() ? "interactive" : option("mode");
    std::map<std::string, std::string> parameters;
    if (arguments.options.count("autoclose"))
        parameters["autoclose"] = "1";
    if (!option("result").empty())
        parameters["result"] = option("result");

    try {
        JailContainerLauncher launcher;
        const std::string root = launcher.getCurrentRoot();
        // Only ui/ and toolbox/ are served (the launcher's own mapping): the
        // installer needs no more of its root.
        const JailContainerLauncher::Services services = {{"com/corvantis/example/ExampleService", "register"}};

        int result = 0;
        if (mode == "silent") {
            const JailContainerLauncherProperties properties(
                JailContainerLauncherProperties::SilentLauncher{"com/corvantis/example/SilentInstaller"}, root, "",
                parameters);
            result = launcher.displayInitializedJailContainer(properties, kClientJar, services);
        } else if (mode == "interactive" || mode == "headless") {
            const auto& display = mode == "headless" ? JailContainerDisplayProperties::DEFAULT_HEADLESS_PROPERTIES
                                                     : JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES;
            const JailContainerLauncherProperties properties(
                JailContainerLauncherProperties::StartLocation{"ui/index.html"}, root, "", display, parameters);
            result = launcher.displayInitializedJailContainer(properties, kClientJar, services);
        } else {
            std::cerr << "unknown mode: " << mode << std::endl;
            return 2;
        }
        std::cout << "installer result: " << result << std::endl;
        return result;
    } catch (const JailContainerException& e) {
        std::cerr << e.what() << std::endl;
        return e.getCode();
    } catch (const std::exception& e) {
        std::cerr << "installer failed: " << e.what() << std::endl;
        return 1;
    }
}
