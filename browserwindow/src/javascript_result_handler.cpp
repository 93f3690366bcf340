/*
 * Turns the renderer's reply to a script run into a failed flag and a text, and hands both to the
 * owning window. OnProcessMessageReceived accepts only messages named kHandleJSReturn and passes
 * their argument list to interpret. interpret reports a badly shaped list as a failure with an
 * internal error text. A successful result goes through wellFormedJson, which replaces escaped
 * lone surrogates with U+FFFD so that strict JSON parsers accept it.
 */
#include "javascript_result_handler.h"

#include <string>

#include "names.h"

namespace message_handlers {

namespace {

// Reads exactly four hex digits of either case starting at |at|. Fails without touching |unit|
// when fewer than four characters remain or any character is not a hex digit; for example "D83D"
// gives 0xD83D.
bool readHex4(const std::string& text, size_t at, unsigned* unit)
{
    if (at + 4 > text.size())
        return false;
    unsigned value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        // At most 0xFFFF after four digits, so the unsigned value cannot overflow.
        value = value * 16 + static_cast<unsigned>(digit);
    }
    *unit = value;
    return true;
}

// High surrogates are the first half of a UTF-16 pair.
bool isHigh(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Low surrogates are the second half of a UTF-16 pair.
bool isLow(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string JavaScriptResultHandler::wellFormedJson(const std::string& json)
{
    // JSON.stringify writes an unpaired surrogate as an escape ("u" and
    // D800 to DFFF after a backslash), which strict parsers refuse. Every
    // other backslash starts an escape of two characters, so an escaped
    // backslash followed by "u" is never taken for one.
    std::string out;
    out.reserve(json.size());
    size_t i = 0;
    while (i < json.size()) {
        // A backslash that is the last character has nothing to escape and is copied as it is.
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out += json[i++];
            continue;
        }
        unsigned unit = 0;
        if (json[i + 1] != 'u' || !readHex4(json, i + 2, &unit) || (!isHigh(unit) && !isLow(unit))) {
            out.append(json, i, 2);
            i += 2;
            continue;
        }
        unsigned low = 0;
        // A high surrogate followed at once by an escaped low surrogate is a valid pair, and all
        // twelve characters are kept; for example the escape D83D followed by the escape DE00
        // passes unchanged. The i + 8 check guards the compare, and readHex4 checks that the last
        // four digits fit.
        if (isHigh(unit) && i + 8 <= json.size() && json.compare(i + 6, 2, "\\u") == 0 && readHex4(json, i + 8, &low) &&
            isLow(low)) {
            out.append(json, i, 12);
            i += 12;
            continue;
        }
        // A lone high surrogate or a lone low surrogate drops its six escape characters and gets
        // the three UTF-8 bytes of the replacement character.
        out += "\xEF\xBF\xBD";  // U+FFFD
        i += 6;
    }
    return out;
}

JavaScriptResultHandler::JavaScriptResultHandler(scoped_refptr<NativeWindow> window) : window_(window) {}

std::pair<bool, std::string> JavaScriptResultHandler::interpret(CefRefPtr<CefListValue> args)
{
    // A wrong shape is reported as a failed run, with the reason as its text.
    if (!args || args->GetSize() != 2)
        return {true, "Internal error: Unexpected format for the return value list."};
    if (args->GetType(0) != VTYPE_BOOL)
        return {true, "Internal error: First argument was not a bool"};
    if (args->GetType(1) != VTYPE_STRING)
        return {true, "Internal error: Second argument was not a string"};
    // A result is JSON; an error is text, where a backslash is only text.
    const bool failed = !args->GetBool(0);
    const std::string text = args->GetString(1).ToString();
    // The flag reports success, so failed is its negation. Error text is passed through as it is,
    // not made well formed.
    return {failed, failed ? text : wellFormedJson(text)};
}

bool JavaScriptResultHandler::OnProcessMessageReceived(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser,
                                                       CefProcessId source, CefRefPtr<CefProcessMessage> message)
{
    // Any other message name returns false, meaning the message is not handled here.
    if (!message || message->GetName().ToString() != process_messages::kHandleJSReturn)
        return false;
    const auto result = interpret(message->GetArgumentList());
    // Without a window the result is dropped, but the message still counts as handled.
    if (window_)
        window_->sendJSResultsEvent(result.first, result.second);
    return true;
}

}  // namespace message_handlers
