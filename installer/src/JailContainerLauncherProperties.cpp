/*
 * Holds the settings for one launch: a page start location, a silent launcher class or a client
 * function, plus the installation root, locale, display and query parameters. The constructor
 * overload chooses the mode. A page start uses the given display. A silent class or client
 * function forces the silent preset and adds "veskarroot" set to the root. An empty locale becomes
 * the system locale as language_region.
 */
#include "JailContainerLauncherProperties.h"

#include <utility>

#include "foundation/locale/system_locale.h"

namespace {

std::string localeOrSystem(const std::string& locale)
{
    return locale.empty() ? JailContainerLauncherProperties::getSystemLocale() : locale;
}

// Overwrites any "veskarroot" the caller supplied. The map is taken by value, so the caller's map
// is unchanged. With root "/opt/app", {"a":"1"} becomes {"a":"1","veskarroot":"/opt/app"}.
std::map<std::string, std::string> withRoot(std::map<std::string, std::string> parameters, const std::string& root)
{
    parameters["veskarroot"] = root;
    return parameters;
}

}  // namespace

// No "veskarroot" is added here, because `buildPageAddress` puts the root into the query itself.
JailContainerLauncherProperties::JailContainerLauncherProperties(const StartLocation& start,
                                                                 const std::string& execRoot, const std::string& locale,
                                                                 const JailContainerDisplayProperties& display,
                                                                 const std::map<std::string, std::string>& parameters)
    : startLocation_(start.location),
      execRoot_(execRoot),
      locale_(localeOrSystem(locale)),
      display_(display),
      parameters_(parameters)
{}

JailContainerLauncherProperties::JailContainerLauncherProperties(const SilentLauncher& launcher,
                                                                 const std::string& execRoot, const std::string& locale,
                                                                 const std::map<std::string, std::string>& parameters)
    : startLocation_(launcher.launcher),
      execRoot_(execRoot),
      locale_(localeOrSystem(locale)),
      display_(JailContainerDisplayProperties::DEFAULT_SILENT_PROPERTIES),
      parameters_(withRoot(parameters, execRoot))
{}

// `startLocation_` stays empty. The silent path calls this function and never looks for a launcher
// class.
JailContainerLauncherProperties::JailContainerLauncherProperties(ClientFunction clientFunction,
                                                                 const std::string& execRoot, const std::string& locale,
                                                                 const std::map<std::string, std::string>& parameters)
    : clientFunction_(std::move(clientFunction)),
      execRoot_(execRoot),
      locale_(localeOrSystem(locale)),
      display_(JailContainerDisplayProperties::DEFAULT_SILENT_PROPERTIES),
      parameters_(withRoot(parameters, execRoot))
{}

JailContainerLauncherProperties::~JailContainerLauncherProperties() = default;

const std::string& JailContainerLauncherProperties::getStartLocation() const
{
    return startLocation_;
}

const std::string& JailContainerLauncherProperties::getExecRoot() const
{
    return execRoot_;
}

const std::string& JailContainerLauncherProperties::getLocale() const
{
    return locale_;
}

const JailContainerDisplayProperties& JailContainerLauncherProperties::getDisplayProperties() const
{
    return display_;
}

JailContainerLauncherProperties::ClientFunction JailContainerLauncherProperties::getClientFunction() const
{
    return clientFunction_;
}

// Returns a copy on each call.
std::map<std::string, std::string> JailContainerLauncherProperties::getAdditionalQueryParameters() const
{
    return parameters_;
}

// "en_US" gives "en". Without an underscore, `npos` makes `substr` return the whole locale.
std::string JailContainerLauncherProperties::getUserLanguage() const
{
    return locale_.substr(0, locale_.find('_'));
}

// Splits at the first underscore: "en_US" gives "US" and "sr_Latn_RS" gives "Latn_RS". Without an
// underscore the whole locale is returned, so "en" gives "en".
std::string JailContainerLauncherProperties::getUserCountry() const
{
    const std::size_t underscore = locale_.find('_');
    return underscore == std::string::npos ? locale_ : locale_.substr(underscore + 1);
}

// Joins the system locale's language and region with "_".
std::string JailContainerLauncherProperties::getSystemLocale()
{
    const auto locale = foundation::locale::system_locale::get_locale(1);
    return locale.language() + "_" + locale.region();
}
