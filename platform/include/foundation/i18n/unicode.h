#pragma once

// Conversions between UTF-8 (std::string) and UTF-16 (std::u16string) or the
// platform's wide strings (std::wstring, UTF-32 on Linux).
//
// Invalid input is replaced as foundation/text/utf.h says (one U+FFFD per
// lone surrogate, code point above U+10FFFF or maximal ill-formed UTF-8
// subsequence), unless the caller asks for on_invalid::fail, which throws
// conversion_error naming the offset of the first bad unit.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/export.h"

namespace foundation {

using ustring = std::u16string;

namespace i18n {

enum class on_invalid { replace, fail };

class QX_FOUNDATION_API conversion_error : public std::runtime_error {
public:
    conversion_error(const std::string& what, std::size_t offset) : std::runtime_error(what), offset_(offset) {}
    // Offset of the first invalid code unit in the input, in code units.
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t offset_;
};

// UTF-16 to UTF-8.
QX_FOUNDATION_API std::string to_string(std::u16string_view text, on_invalid mode = on_invalid::replace);
// Wide (UTF-32) to UTF-8.
QX_FOUNDATION_API std::string to_string(std::wstring_view text, on_invalid mode = on_invalid::replace);
// UTF-8 to UTF-16.
QX_FOUNDATION_API std::u16string to_ustring(std::string_view text, on_invalid mode = on_invalid::replace);
// UTF-8 to wide (UTF-32).
QX_FOUNDATION_API std::wstring to_wstring(std::string_view text, on_invalid mode = on_invalid::replace);

// Overloads so that string literals and std::string arguments pick one
// conversion without ambiguity.
inline std::string to_string(const std::u16string& text, on_invalid mode = on_invalid::replace)
{
    return to_string(std::u16string_view(text), mode);
}
inline std::string to_string(const char16_t* text, on_invalid mode = on_invalid::replace)
{
    return to_string(std::u16string_view(text ? text : u""), mode);
}
inline std::string to_string(const std::wstring& text, on_invalid mode = on_invalid::replace)
{
    return to_string(std::wstring_view(text), mode);
}
inline std::string to_string(const wchar_t* text, on_invalid mode = on_invalid::replace)
{
    return to_string(std::wstring_view(text ? text : L""), mode);
}
inline std::u16string to_ustring(const std::string& text, on_invalid mode = on_invalid::replace)
{
    return to_ustring(std::string_view(text), mode);
}
inline std::u16string to_ustring(const char* text, on_invalid mode = on_invalid::replace)
{
    return to_ustring(std::string_view(text ? text : ""), mode);
}
inline std::wstring to_wstring(const std::string& text, on_invalid mode = on_invalid::replace)
{
    return to_wstring(std::string_view(text), mode);
}
inline std::wstring to_wstring(const char* text, on_invalid mode = on_invalid::replace)
{
    return to_wstring(std::string_view(text ? text : ""), mode);
}

}  // namespace i18n

namespace filesystem {

// UTF-16 path to the narrow file-name encoding (UTF-8 on this platform).
// Constructed with `strict` true, a path that does not convert exactly (a
// lone surrogate) throws i18n::conversion_error: a replaced character would
// name another file. Otherwise invalid units become U+FFFD.
class QX_FOUNDATION_API codecvt_ustring_to_narrow_string {
public:
    explicit codecvt_ustring_to_narrow_string(bool strict = false) : strict_(strict) {}
    std::string operator()(std::u16string_view path) const
    {
        return i18n::to_string(path, strict_ ? i18n::on_invalid::fail : i18n::on_invalid::replace);
    }

private:
    bool strict_;
};

}  // namespace filesystem
}  // namespace foundation
