#pragma once

#include <functional>
#include <map>
#include <string>

#include "JailContainerDisplayProperties.h"
#include "JailContainerExport.h"

// What one installer run shows or runs: the start location (page path under
// the install service, or the silent launcher class), the installation root,
// the locale, an optional native client function for silent runs and the
// parameters for the page or the silent entry point.
class QX_JAIL_API JailContainerLauncherProperties {
public:
    using ClientFunction = std::function<int(const std::map<std::string, std::string>&)>;

    struct StartLocation {
        std::string location;
    };
    // A Java class in JNI form ("a/b/C") with a static clientMain(Map).
    struct SilentLauncher {
        std::string launcher;
    };

    JailContainerLauncherProperties(const StartLocation& start, const std::string& execRoot, const std::string& locale,
                                    const JailContainerDisplayProperties& display,
                                    const std::map<std::string, std::string>& parameters);
    // The two silent forms add the entry "veskarroot" = execRoot.
    JailContainerLauncherProperties(const SilentLauncher& launcher, const std::string& execRoot,
                                    const std::string& locale, const std::map<std::string, std::string>& parameters);
    JailContainerLauncherProperties(ClientFunction clientFunction, const std::string& execRoot,
                                    const std::string& locale, const std::map<std::string, std::string>& parameters);
    virtual ~JailContainerLauncherProperties();
    JailContainerLauncherProperties(const JailContainerLauncherProperties&) = default;
    JailContainerLauncherProperties& operator=(const JailContainerLauncherProperties&) = default;

    virtual const std::string& getStartLocation() const;
    virtual const std::string& getExecRoot() const;
    virtual const std::string& getLocale() const;
    virtual const JailContainerDisplayProperties& getDisplayProperties() const;
    virtual ClientFunction getClientFunction() const;
    virtual std::map<std::string, std::string> getAdditionalQueryParameters() const;
    // The locale up to its first "_" (the whole locale without one).
    virtual std::string getUserLanguage() const;
    // The locale after its first "_" (the whole locale without one).
    virtual std::string getUserCountry() const;

    // language + "_" + region of the system's messages locale, e.g. en_US.
    static std::string getSystemLocale();

private:
    ClientFunction clientFunction_;
    std::string startLocation_;
    std::string execRoot_;
    std::string locale_;
    JailContainerDisplayProperties display_;
    std::map<std::string, std::string> parameters_;
};
