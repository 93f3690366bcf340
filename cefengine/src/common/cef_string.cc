/*
 * Implements the C string API for cef_string_t, a UTF-16 buffer with a length and an optional
 * destructor, together with UTF-8, ASCII and wide conversions built on GLib's UTF-8 helpers. Each
 * conversion builds a std::u16string and then copies it into the output through cef_string_set, so
 * the result owns a fresh buffer. cef_string_clear frees only through the stored dtor, so strings
 * set without copying are never freed here.
 */
#include "include/internal/cef_string.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

namespace {

// Stored as the dtor of copied strings; it matches the new[] in cef_string_set.
void FreeChar16(char16* s) { delete[] s; }

}  // namespace

// Returns 0 only for a null output. Output is cleared first, so a buffer it owned is released even
// when src is empty, and a null or zero-length src still succeeds with an empty string. With copy,
// the buffer gets a trailing NUL that length does not count; without it, output borrows src, which
// must outlive it.
int cef_string_set(const char16* src, size_t src_len, cef_string_t* output,
                   int copy) {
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

// All three fields end zeroed, so a second clear does nothing.
void cef_string_clear(cef_string_t* str) {
  if (!str)
    return;
  if (str->dtor && str->str)
    str->dtor(str->str);
  str->str = nullptr;
  str->length = 0;
  str->dtor = nullptr;
}

int cef_string_utf8_to_utf16(const char* src, size_t src_len,
                             cef_string_t* output) {
  std::u16string s = cef_string_internal::Utf8ToUtf16(src, src_len);
  return cef_string_set(s.data(), s.size(), output, 1);
}

// Bytes are widened one to one, not decoded, so 0xE9 becomes U+00E9.
int cef_string_ascii_to_utf16(const char* src, size_t src_len,
                              cef_string_t* output) {
  std::u16string s;
  s.reserve(src_len);
  for (size_t i = 0; i < src_len; ++i)
    s.push_back(static_cast<char16>(static_cast<unsigned char>(src[i])));
  return cef_string_set(s.data(), s.size(), output, 1);
}

int cef_string_wide_to_utf16(const wchar_t* src, size_t src_len,
                             cef_string_t* output) {
  std::u16string s = cef_string_internal::WideToUtf16(src, src_len);
  return cef_string_set(s.data(), s.size(), output, 1);
}

// Returned empty; cef_string_userfree_free clears it before deleting it.
cef_string_userfree_t cef_string_userfree_alloc() {
  return new cef_string_t{nullptr, 0, nullptr};
}

void cef_string_userfree_free(cef_string_userfree_t str) {
  if (!str)
    return;
  cef_string_clear(str);
  delete str;
}

namespace cef_string_internal {

// Invalid sequences become U+FFFD rather than failing the whole string.
std::string Utf16ToUtf8(const char16* s, size_t len) {
  std::string out;
  // One byte per unit is a lower bound, since units above U+007F take two or more bytes.
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // Surrogate pair to code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // g_unichar_to_utf8 writes at most six bytes.
    char buf[6];
    int n = g_unichar_to_utf8(c, buf);
    out.append(buf, n);
  }
  return out;
}

std::u16string Utf8ToUtf16(const char* s, size_t len) {
  std::u16string out;
  if (!s)
    return out;
  out.reserve(len);
  const char* p = s;
  const char* end = s + len;
  while (p < end) {
    if (*p == '\0') {
      // An embedded NUL is a character (the validator would reject it).
      out.push_back(0);
      ++p;
      continue;
    }
    // -2 marks a sequence cut off by end and -1 marks invalid bytes. Either way one byte becomes
    // U+FFFD and decoding resumes at the next byte, so a lone 0xC3 at the end gives one U+FFFD.
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    // Code points above the BMP become a pair: 0x1F600 - 0x10000 = 0xF600, and 0xF600 >> 10 = 0x3D
    // gives D83D, while 0xF600 & 0x3FF = 0x200 gives DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16>(c));
    }
    p = g_utf8_next_char(p);
  }
  return out;
}

// Pairs are joined as in Utf16ToUtf8, and each resulting code point fills one wchar_t, which is 32
// bits on Linux.
std::wstring Utf16ToWide(const char16* s, size_t len) {
  std::wstring out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::u16string WideToUtf16(const wchar_t* s, size_t len) {
  std::u16string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    uint32_t c = static_cast<uint32_t>(s[i]);
    // Values past U+10FFFF and lone surrogate values become U+FFFD before encoding.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16>(c));
    }
  }
  return out;
}

}  // namespace cef_string_internal
