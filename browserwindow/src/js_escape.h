// Escaping of text placed inside a JavaScript string literal.
#ifndef QX_BROWSERWINDOW_JS_ESCAPE_H_
#define QX_BROWSERWINDOW_JS_ESCAPE_H_

#include <string>

namespace js_escape {

// The contents of a string literal delimited by |quote| (' or "): backslash,
// the quote, line feed, carriage return, U+2028 and U+2029 are escaped.
inline std::string quotedContents(const std::string& text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line in older JavaScript.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace js_escape

#endif  // QX_BROWSERWINDOW_JS_ESCAPE_H_
