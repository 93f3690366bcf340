#include <glib.h>

#include <string>

#include "include/cef_engine_layer.h"

std::string CefEngineEscapeJavaScriptString(const std::string& text, char quote)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const gunichar u = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
            // -1 (invalid) and -2 (cut short by the end of the text) both skip exactly one byte,
            // so a lone 0xC3 at the end gives one U+FFFD.
            if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) {
                out += "\xEF\xBF\xBD";  // U+FFFD for the one byte that starts no character
                ++i;
                continue;
            }
            const size_t length = static_cast<size_t>(static_cast<unsigned char>(g_utf8_skip[c]));
            // U+2028 and U+2029 end a line in older JavaScript.
            if (u == 0x2028 || u == 0x2029)
                out += u == 0x2028 ? "\\u2028" : "\\u2029";
            else
                out.append(text, i, length);
            i += length;
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += quote;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            g_snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}
