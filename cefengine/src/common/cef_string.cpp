/*
 * Implements the C string API for cef_string_t, a UTF-16 buffer with a length and an optional
 * destructor, and hands every text conversion to foundation::text. Each cef_string_*_to_utf16
 * builds a temporary std::u16string and copies it into the output through cef_string_set, which
 * first clears whatever the output held.
 */
#include "include/internal/cef_string.h"

#include <cstdlib>
#include <cstring>

#include "foundation/text/utf.h"

namespace {

void FreeChar16(char16* s)
{
    delete[] s;
}

}  // namespace

// Returns 0 only for a null output, and a null or empty src yields an empty string with success.
// With copy, the output owns a NUL-terminated buffer that FreeChar16 releases later; without it,
// output borrows src, which must outlive it.
int cef_string_set(const char16* src, size_t src_len, cef_string_t* output, int copy)
{
    if (!output)
        return 0;
    cef_string_clear(output);
    if (!src || src_len == 0)
        return 1;
    if (copy) {
        char16* buf = new char16[src_len + 1];
        std::memcpy(buf, src, src_len * sizeof(char16));
        buf[src_len] = 0;
        output->str = buf;
        output->dtor = FreeChar16;
    } else {
        output->str = const_cast<char16*>(src);
        output->dtor = nullptr;
    }
    output->length = src_len;
    return 1;
}

// Frees only through a stored dtor, so borrowed text is left alone; all fields end zeroed.
void cef_string_clear(cef_string_t* str)
{
    if (!str)
        return;
    if (str->dtor && str->str)
        str->dtor(str->str);
    str->str = nullptr;
    str->length = 0;
    str->dtor = nullptr;
}

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_t* output)
{
    std::u16string s = cef_string_internal::Utf8ToUtf16(src, src_len);
    return cef_string_set(s.data(), s.size(), output, 1);
}

// Bytes are widened one to one, not decoded: 0xE9 becomes U+00E9.
int cef_string_ascii_to_utf16(const char* src, size_t src_len, cef_string_t* output)
{
    std::u16string s;
    s.reserve(src_len);
    for (size_t i = 0; i < src_len; ++i)
        s.push_back(static_cast<char16>(static_cast<unsigned char>(src[i])));
    return cef_string_set(s.data(), s.size(), output, 1);
}

int cef_string_wide_to_utf16(const wchar_t* src, size_t src_len, cef_string_t* output)
{
    std::u16string s = cef_string_internal::WideToUtf16(src, src_len);
    return cef_string_set(s.data(), s.size(), output, 1);
}

// An empty string on the heap, released with cef_string_userfree_free.
cef_string_userfree_t cef_string_userfree_alloc()
{
    return new cef_string_t{nullptr, 0, nullptr};
}

void cef_string_userfree_free(cef_string_userfree_t str)
{
    if (!str)
        return;
    cef_string_clear(str);
    delete str;
}

namespace cef_string_internal {

// The project's one UTF conversion: invalid input becomes U+FFFD.
std::string Utf16ToUtf8(const char16* s, size_t len)
{
    // A null pointer gives an empty result whatever len is.
    return s ? foundation::text::utf16_to_utf8(std::u16string_view(s, len)) : std::string();
}

std::u16string Utf8ToUtf16(const char* s, size_t len)
{
    return s ? foundation::text::utf8_to_utf16(std::string_view(s, len)) : std::u16string();
}

std::wstring Utf16ToWide(const char16* s, size_t len)
{
    return s ? foundation::text::utf16_to_wide(std::u16string_view(s, len)) : std::wstring();
}

std::u16string WideToUtf16(const wchar_t* s, size_t len)
{
    return s ? foundation::text::wide_to_utf16(std::wstring_view(s, len)) : std::u16string();
}

}  // namespace cef_string_internal
