/*
 * Converts between UTF-8, UTF-16 and wide strings through the text layer. In on_invalid::fail
 * mode, each function first scans for the first unit the conversion would replace and throws
 * conversion_error with its offset. Any other mode converts directly and leaves replacement to the
 * text layer.
 */
#include "foundation/i18n/unicode.h"

#include "foundation/text/utf.h"

namespace foundation {
namespace i18n {

namespace {

// Throws for the first unit the conversion would replace, in strict mode.
void check(std::size_t offset, const char* what)
{
    // text::npos means nothing invalid was found; otherwise the offset goes into both the message
    // and the exception.
    if (offset != text::npos)
        throw conversion_error(std::string(what) + " at offset " + std::to_string(offset), offset);
}

}  // namespace

std::string to_string(std::u16string_view text, on_invalid mode)
{
    // The check runs before converting, so strict mode never returns a partly replaced result.
    if (mode == on_invalid::fail)
        check(text::first_invalid_utf16(text), "Unpaired UTF-16 surrogate");
    return text::utf16_to_utf8(text);
}

std::string to_string(std::wstring_view text, on_invalid mode)
{
    if (mode == on_invalid::fail)
        check(text::first_invalid_wide(text), "Invalid code point");
    return text::wide_to_utf8(text);
}

std::u16string to_ustring(std::string_view text, on_invalid mode)
{
    if (mode == on_invalid::fail)
        check(text::first_invalid_utf8(text), "Invalid UTF-8 sequence");
    return text::utf8_to_utf16(text);
}

std::wstring to_wstring(std::string_view text, on_invalid mode)
{
    if (mode == on_invalid::fail)
        check(text::first_invalid_utf8(text), "Invalid UTF-8 sequence");
    return text::utf8_to_wide(text);
}

}  // namespace i18n
}  // namespace foundation
