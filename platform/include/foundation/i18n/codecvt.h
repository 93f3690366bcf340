#pragma once

// Text converters made for a named encoding, and the environment as UTF-16.

#include <cstddef>
#include <stdexcept>
#include <string>

#include "foundation/export.h"
#include "foundation/i18n/unicode.h"

namespace foundation {
namespace i18n {

// UTF-16 to the named encoding ("UTF-8" is the one supported). With `strict`
// true, invalid input throws conversion_error; otherwise it is replaced.
class QX_FOUNDATION_API codecvt_ustring_to_string {
public:
    codecvt_ustring_to_string(const std::string& encoding, bool strict);
    std::string do_convert(const char16_t* data, std::size_t length) const;

private:
    bool strict_;
};

// The named encoding ("UTF-8") to UTF-16.
class QX_FOUNDATION_API codecvt_string_to_ustring {
public:
    codecvt_string_to_ustring(const std::string& encoding, bool strict);
    std::u16string do_convert(const char* data, std::size_t length) const;

private:
    bool strict_;
};

// The variable's value as UTF-16; "" when unset.
QX_FOUNDATION_API std::u16string getenv(const std::u16string& name);
QX_FOUNDATION_API std::u16string getenv(const char* name);

}  // namespace i18n
}  // namespace foundation
