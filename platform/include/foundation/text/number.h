#pragma once

// Checked integer parsing for switch values, environment variables, ports,
// process ids and message fields.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace foundation {
namespace text {

// The whole of `text` as an integer of type T in `base`: digits with an
// optional leading '-' for signed types; no '+', no white space, no trailing
// characters. Nothing for empty or malformed text and for values outside T.
template <class T>
std::optional<T> parse_integer(std::string_view text, int base = 10)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "an integer type");
    if (text.empty())
        return std::nullopt;
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// As parse_integer, also taking one leading '+' where the text format
// always did (the C library's and Boost's conversions read one).
template <class T>
std::optional<T> parse_integer_allowing_plus(std::string_view text, int base = 10)
{
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    return parse_integer<T>(text, base);
}

}  // namespace text
}  // namespace foundation
