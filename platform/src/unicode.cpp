#include "foundation/i18n/unicode.h"

#include <cstdint>

namespace foundation {
namespace i18n {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

[[noreturn]] void fail(const char* what, std::size_t offset) {
    throw conversion_error(std::string(what) + " at offset " + std::to_string(offset), offset);
}

// Decodes UTF-8, calling emit(code point) for each scalar value. Ill-formed
// input follows the maximal-subpart practice: each maximal prefix of a valid
// sequence that cannot be completed becomes one replacement character.
template <class Emit>
void decode_utf8(std::string_view in, on_invalid mode, Emit emit) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            emit(b0);
            ++i;
            continue;
        }
        std::size_t need = 0;
        char32_t c = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            c = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            c = b0 & 0x0F;
            if (b0 == 0xE0)
                lo = 0xA0;  // no overlong forms
            if (b0 == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            c = b0 & 0x07;
            if (b0 == 0xF0)
                lo = 0x90;
            if (b0 == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            if (mode == on_invalid::fail)
                fail("Invalid UTF-8 lead byte", i);
            emit(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = 1;
        bool ok = true;
        for (; j <= need; ++j) {
            if (i + j >= n) {
                ok = false;
                break;
            }
            const unsigned char b = s[i + j];
            const unsigned char min = j == 1 ? lo : 0x80;
            const unsigned char max = j == 1 ? hi : 0xBF;
            if (b < min || b > max) {
                ok = false;
                break;
            }
            c = (c << 6) | (b & 0x3F);
        }
        if (!ok) {
            if (mode == on_invalid::fail)
                fail(i + j >= n ? "Truncated UTF-8 sequence" : "Invalid UTF-8 sequence", i);
            emit(kReplacement);
            i += j;  // the bytes that formed a valid prefix
            continue;
        }
        emit(c);
        i += need + 1;
    }
}

}  // namespace

std::string to_string(std::u16string_view text, on_invalid mode) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (is_surrogate(u)) {
            if (mode == on_invalid::fail)
                fail("Unpaired UTF-16 surrogate", i);
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string to_string(std::wstring_view text, on_invalid mode) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        if (c > 0x10FFFF || is_surrogate(c)) {
            if (mode == on_invalid::fail)
                fail("Invalid code point", i);
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

std::u16string to_ustring(std::string_view text, on_invalid mode) {
    std::u16string out;
    out.reserve(text.size());
    decode_utf8(text, mode, [&out](char32_t c) { append_utf16(out, c); });
    return out;
}

std::wstring to_wstring(std::string_view text, on_invalid mode) {
    std::wstring out;
    out.reserve(text.size());
    decode_utf8(text, mode, [&out](char32_t c) { out += static_cast<wchar_t>(c); });
    return out;
}

}  // namespace i18n
}  // namespace foundation
