/*
 * Derives a language and region from the locale environment variables, taking the first non-empty
 * one for the category asked. Names are read like "de_DE.UTF-8@euro", with the part after '.' or
 * '@' ignored.
 */
#include "foundation/locale/system_locale.h"

#include <cstdlib>
#include <initializer_list>

namespace foundation {
namespace locale {

namespace {

std::string firstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

}  // namespace

system_locale system_locale::from_name(const std::string& name)
{
    system_locale result;
    // For example, "de_DE.UTF-8@euro" gives base "de_DE", language "de" and region "DE"; "fr"
    // gives language "fr" and an empty region.
    const std::string base = name.substr(0, name.find_first_of(".@"));
    // An unset value, "C" and "POSIX" all map to en/US.
    if (base.empty() || base == "C" || base == "POSIX") {
        result.language_ = "en";
        result.region_ = "US";
        return result;
    }
    const std::size_t underscore = base.find('_');
    result.language_ = base.substr(0, underscore);
    if (underscore != std::string::npos)
        result.region_ = base.substr(underscore + 1);
    return result;
}

system_locale system_locale::get_locale(int category)
{
    // Category 1 also consults LC_MESSAGES and category 2 LC_CTYPE, in both cases after LC_ALL and
    // before LANG; any other value reads LC_ALL and LANG only.
    switch (category) {
        case 1: return from_name(firstSet({"LC_ALL", "LC_MESSAGES", "LANG"}));
        case 2: return from_name(firstSet({"LC_ALL", "LC_CTYPE", "LANG"}));
        default: return from_name(firstSet({"LC_ALL", "LANG"}));
    }
}

}  // namespace locale
}  // namespace foundation
