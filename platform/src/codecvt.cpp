/*
 * Converts between UTF-16 strings and UTF-8 narrow strings through codec objects that accept only
 * UTF-8 encoding names, and reads environment variables as UTF-16.
 */
#include "foundation/i18n/codecvt.h"

#include <cstdlib>

namespace foundation {
namespace i18n {

namespace {
void checkEncoding(const std::string& encoding)
{
    // Only these three exact spellings pass; "Utf-8", for example, throws.
    if (encoding != "UTF-8" && encoding != "utf-8" && encoding != "UTF8")
        throw std::invalid_argument("Unsupported encoding: " + encoding);
}
}  // namespace

codecvt_ustring_to_string::codecvt_ustring_to_string(const std::string& encoding, bool strict) : strict_(strict)
{
    checkEncoding(encoding);
}

std::string codecvt_ustring_to_string::do_convert(const char16_t* data, std::size_t length) const
{
    // Strict mode makes invalid input fail; otherwise invalid sequences are replaced.
    return to_string(std::u16string_view(data, length), strict_ ? on_invalid::fail : on_invalid::replace);
}

codecvt_string_to_ustring::codecvt_string_to_ustring(const std::string& encoding, bool strict) : strict_(strict)
{
    checkEncoding(encoding);
}

std::u16string codecvt_string_to_ustring::do_convert(const char* data, std::size_t length) const
{
    return to_ustring(std::string_view(data, length), strict_ ? on_invalid::fail : on_invalid::replace);
}

std::u16string getenv(const std::u16string& name)
{
    return getenv(to_string(name).c_str());
}

std::u16string getenv(const char* name)
{
    // A null name and an unset variable both give an empty string, as does a variable set to
    // empty.
    const char* value = name ? std::getenv(name) : nullptr;
    return value ? to_ustring(value) : std::u16string();
}

}  // namespace i18n
}  // namespace foundation
