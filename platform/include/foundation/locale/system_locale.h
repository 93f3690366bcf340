#pragma once

// The process's locale as a language code and a region code.

#include <string>

#define QX_LOCALE_API __attribute__((visibility("default")))

namespace foundation {
namespace locale {

class QX_LOCALE_API system_locale {
public:
    // Categories: 0 all (LC_ALL, then LANG), 1 messages (LC_ALL, LC_MESSAGES,
    // LANG), 2 formats (LC_ALL, LC_CTYPE, LANG). The first non-empty variable
    // counts; "C", "POSIX" and nothing at all give en_US.
    static system_locale get_locale(int category);

    // Parses a POSIX locale name such as "ja_JP.UTF-8@euro": language "ja",
    // region "JP". A name without a region keeps an empty region.
    static system_locale from_name(const std::string& name);

    const std::string& language() const { return language_; }
    const std::string& region() const { return region_; }

private:
    std::string language_;
    std::string region_;
};

}  // namespace locale
}  // namespace foundation
