#include "foundation/text/utf.h"

#include <glib.h>

#include <cstring>
#include <memory>

namespace foundation {
namespace text {

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr char16_t kReplacement = 0xFFFD;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
template <class T>
using GBuffer = std::unique_ptr<T, GFree>;

// Length of the maximal ill-formed subpart at `p` (at least one byte): the
// longest prefix of a well-formed sequence, which becomes one U+FFFD. A prefix
// is well formed exactly when its smallest completion (continuation bytes
// 0x80) is, so GLib's validator decides.
std::size_t ill_formed_length(const char* p, std::size_t n)
{
    const std::size_t full = static_cast<guchar>(g_utf8_skip[static_cast<guchar>(*p)]);
    if (full < 2 || full > 4)
        return 1;
    std::size_t k = 1;
    for (; k < full && k < n; ++k) {
        char probe[4];
        std::memcpy(probe, p, k + 1);
        std::memset(probe + k + 1, 0x80, full - k - 1);
        if (!g_utf8_validate(probe, static_cast<gssize>(full), nullptr))
            break;
    }
    return k;
}

// Splits UTF-8 into well-formed runs without NUL, single NULs (a run "\0")
// and ill-formed subparts; invalid(offset, length) returns false to stop.
template <class Valid, class Invalid>
void scan_utf8(std::string_view text, Valid valid, Invalid invalid)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const char* start = text.data() + i;
        const char* end = nullptr;
        // GLib rejects NUL inside a counted string; here it is a character.
        if (g_utf8_validate(start, static_cast<gssize>(text.size() - i), &end)) {
            valid(text.substr(i));
            return;
        }
        const std::size_t stop = i + static_cast<std::size_t>(end - start);
        if (stop > i)
            valid(text.substr(i, stop - i));
        if (text[stop] == '\0') {
            valid(text.substr(stop, 1));
            i = stop + 1;
            continue;
        }
        const std::size_t length = ill_formed_length(text.data() + stop, text.size() - stop);
        if (!invalid(stop, length))
            return;
        i = stop + length;
    }
}

bool is_high_surrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Splits UTF-16 into runs of paired text without NUL, single NULs and lone
// surrogates; invalid(offset) returns false to stop. GLib's own UTF-16 error
// reports cannot tell which unit was unpaired, so the pairing is checked here.
template <class Valid, class Invalid>
void scan_utf16(std::u16string_view text, Valid valid, Invalid invalid)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            ++i;
            continue;
        }
        if (c != 0 && !is_high_surrogate(c) && !is_low_surrogate(c))
            continue;
        if (i > start)
            valid(text.substr(start, i - start));
        start = i + 1;
        if (c == 0)
            valid(text.substr(i, 1));
        else if (!invalid(i))
            return;
    }
    if (start < text.size())
        valid(text.substr(start));
}

const gunichar2* as_gunichar2(std::u16string_view text)
{
    return reinterpret_cast<const gunichar2*>(text.data());
}

// UTF-8 to the code units of Out; `convert(run, &written)` is GLib's
// converter for a well-formed run without NUL.
template <class Out, class Convert>
Out from_utf8(std::string_view text, Convert convert)
{
    using Unit = typename Out::value_type;
    Out out;
    out.reserve(text.size());
    scan_utf8(
        text,
        [&out, &convert](std::string_view run) {
            if (run[0] == '\0') {
                out += Unit(0);
                return;
            }
            glong written = 0;
            GBuffer<void> converted(convert(run, &written));
            if (converted)
                out.append(static_cast<const Unit*>(converted.get()), static_cast<std::size_t>(written));
        },
        [&out](std::size_t, std::size_t) {
            out += Unit(kReplacement);
            return true;
        });
    return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text)
{
    return from_utf8<std::u16string>(text, [](std::string_view run, glong* written) {
        return g_utf8_to_utf16(run.data(), static_cast<glong>(run.size()), nullptr, written, nullptr);
    });
}

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    scan_utf16(
        text,
        [&out](std::u16string_view run) {
            if (run[0] == 0) {
                out += '\0';
                return;
            }
            glong written = 0;
            GBuffer<gchar> converted(
                g_utf16_to_utf8(as_gunichar2(run), static_cast<glong>(run.size()), nullptr, &written, nullptr));
            if (converted)
                out.append(converted.get(), static_cast<std::size_t>(written));
        },
        [&out](std::size_t) {
            out += kReplacementUtf8;
            return true;
        });
    return out;
}

std::wstring utf8_to_wide(std::string_view text)
{
    return from_utf8<std::wstring>(text, [](std::string_view run, glong* written) {
        return g_utf8_to_ucs4_fast(run.data(), static_cast<glong>(run.size()), written);
    });
}

std::string wide_to_utf8(std::wstring_view text)
{
    static_assert(sizeof(wchar_t) == sizeof(gunichar), "wide strings are UTF-32 here");
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        // A negative wchar_t becomes an invalid code point, which is replaced below.
        const auto code = static_cast<gunichar>(c);  // NOLINT(bugprone-signed-char-misuse): wchar_t is a 32-bit unit
        char buffer[6];
        const gint length = g_unichar_to_utf8(g_unichar_validate(code) ? code : kReplacement, buffer);
        out.append(buffer, static_cast<std::size_t>(length));
    }
    return out;
}

std::u16string wide_to_utf16(std::wstring_view text)
{
    return utf8_to_utf16(wide_to_utf8(text));
}

std::wstring utf16_to_wide(std::u16string_view text)
{
    return utf8_to_wide(utf16_to_utf8(text));
}

std::size_t first_invalid_utf8(std::string_view text)
{
    std::size_t found = npos;
    scan_utf8(
        text, [](std::string_view) {},
        [&found](std::size_t offset, std::size_t) {
            found = offset;
            return false;
        });
    return found;
}

std::size_t first_invalid_utf16(std::u16string_view text)
{
    std::size_t found = npos;
    scan_utf16(
        text, [](std::u16string_view) {},
        [&found](std::size_t offset) {
            found = offset;
            return false;
        });
    return found;
}

std::size_t first_invalid_wide(std::wstring_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!g_unichar_validate(static_cast<gunichar>(text[i])))
            return i;
    return npos;
}

}  // namespace text
}  // namespace foundation
