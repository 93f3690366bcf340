#pragma once

// The one conversion between UTF-8, UTF-16 and wide (UTF-32) text, over GLib.
// Policy: never throws or truncates; each maximal ill-formed UTF-8 subpart, lone surrogate or code point past U+10FFFF
// becomes one U+FFFD, and NUL is an ordinary character.

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {
namespace text {

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);
std::u16string wide_to_utf16(std::wstring_view text);
std::wstring utf16_to_wide(std::u16string_view text);

// Offset (in code units) of the first unit the conversions above would
// replace, or npos for well-formed text.
constexpr std::size_t npos = std::string_view::npos;
std::size_t first_invalid_utf8(std::string_view text);
std::size_t first_invalid_utf16(std::u16string_view text);
std::size_t first_invalid_wide(std::wstring_view text);

}  // namespace text
}  // namespace foundation
