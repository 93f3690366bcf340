#include "JailContainerLauncherProperties.h"

#include <utility>

#include "foundation/locale/system_locale.h"

namespace {

std::string localeOrSystem(const std::string& locale)
{
    return locale.empty() ? JailContainerLauncherProperties::getSystemLocale() : locale;
}

std::map<std::string, std::string> withRoot(std::map<std::string, std::string> parameters, const std::string& root)
{
    parameters["veskarroot"] = root;
    return parameters;
}

}  // namespace

JailContainerLauncherProperties::JailContainerLauncherProperties(const StartLocation& start,
                                                                 const std::string& execRoot,
                                                                 const std::string& locale,
                                                                 const JailContainerDisplayProperties& display,
                                                                 const std::map<std::string, std::string>& parameters)
    : _startLocation(start.location),
      _execRoot(execRoot),
      _locale(localeOrSystem(locale)),
      _display(display),
      _parameters(parameters)
{
}

JailContainerLauncherProperties::JailContainerLauncherProperties(const SilentLauncher& launcher,
                                                                 const std::string& execRoot,
                                                                 const std::string& locale,
                                                                 const std::map<std::string, std::string>& parameters)
    : _startLocation(launcher.launcher),
      _execRoot(execRoot),
      _locale(localeOrSystem(locale)),
      _display(JailContainerDisplayProperties::DEFAULT_SILENT_PROPERTIES),
      _parameters(withRoot(parameters, execRoot))
{
}

JailContainerLauncherProperties::JailContainerLauncherProperties(ClientFunction clientFunction,
                                                                 const std::string& execRoot,
                                                                 const std::string& locale,
                                                                 const std::map<std::string, std::string>& parameters)
    : _clientFunction(std::move(clientFunction)),
      _execRoot(execRoot),
      _locale(localeOrSystem(locale)),
      _display(JailContainerDisplayProperties::DEFAULT_SILENT_PROPERTIES),
      _parameters(withRoot(parameters, execRoot))
{
}

JailContainerLauncherProperties::~JailContainerLauncherProperties() = default;

const std::string& JailContainerLauncherProperties::getStartLocation() const
{
    return _startLocation;
}

const std::string& JailContainerLauncherProperties::getExecRoot() const
{
    return _execRoot;
}

const std::string& JailContainerLauncherProperties::getLocale() const
{
    return _locale;
}

const JailContainerDisplayProperties& JailContainerLauncherProperties::getDisplayProperties() const
{
    return _display;
}

JailContainerLauncherProperties::ClientFunction JailContainerLauncherProperties::getClientFunction() const
{
    return _clientFunction;
}

std::map<std::string, std::string> JailContainerLauncherProperties::getAdditionalQueryParameters() const
{
    return _parameters;
}

std::string JailContainerLauncherProperties::getUserLanguage() const
{
    return _locale.substr(0, _locale.find('_'));
}

std::string JailContainerLauncherProperties::getUserCountry() const
{
    const std::size_t underscore = _locale.find('_');
    return underscore == std::string::npos ? _locale : _locale.substr(underscore + 1);
}

std::string JailContainerLauncherProperties::getSystemLocale()
{
    const auto locale = foundation::locale::system_locale::get_locale(1);
    return locale.language() + "_" + locale.region();
}
