// Page hooks run by the browser in the window's main frame.
#include "client_handler.h"
#include "names.h"

namespace {

// Contents of a single-quoted JavaScript string.
std::string escapeSingleQuoted(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Backslash, single quote and both line breaks are escaped, so "it's" becomes "it\'s" and
    // cannot end the literal early.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // The three-byte UTF-8 forms of U+2028 and U+2029 are line terminators in JavaScript
        // source. The bound check makes sure both trailing bytes exist before they are read.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028"
                                                                  : "\\u2029";
          // Skips the two trailing bytes already handled; the loop's increment passes the first.
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

namespace javascript_commands {

std::string constructJSCommand(std::string hook, std::vector<std::string> args) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i)
      joined += ",";
    joined += escapeSingleQuoted(args[i]);
  }
  // For hook "h" and args {"a","b"} the script is kRoot.h('a,b'): one string argument, not two.
  return std::string(kRoot) + "." + hook + "('" + joined + "')";
}

void executeJSCommand(scoped_refptr<ClientHandler> handler, std::string script) {
  if (!handler || !handler->m_MainBrowser)
    return;
  CefRefPtr<CefFrame> frame = handler->m_MainBrowser->GetMainFrame();
  if (frame)
    frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

}  // namespace javascript_commands
