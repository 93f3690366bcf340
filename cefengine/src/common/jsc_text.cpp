#include "src/common/jsc_text.h"

#include <glib.h>

namespace cefengine {

namespace {

bool IsHigh(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Needs all four hex digits inside |text| starting at |at|; on failure *unit is left unchanged.
bool ReadHex4(std::string_view text, std::size_t at, unsigned* unit)
{
    if (at + 4 > text.size())
        return false;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = g_ascii_xdigit_value(text[i]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    *unit = value;
    return true;
}

void AppendCodePoint(gunichar c, std::string* out)
{
    char bytes[6];
    // g_unichar_to_utf8 returns how many of the six bytes it filled, so only those are appended.
    out->append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

std::string PlainText(JSCValue* value)
{
    char* s = jsc_value_to_string(value);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

}  // namespace

bool DecodeJsonString(std::string_view literal, std::string* text)
{
    // The literal must carry both quotes: "\"\"" decodes to empty text, while a single quote
    // character fails.
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
        return false;
    const std::string_view body = literal.substr(1, literal.size() - 2);
    std::string out;
    out.reserve(body.size());
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // A backslash as the last character of the body has nothing to escape and fails the whole
        // decode.
        if (i + 1 >= body.size())
            return false;
        const char kind = body[i + 1];
        i += 2;
        switch (kind) {
            case '"': out += '"'; continue;
            case '\\': out += '\\'; continue;
            case '/': out += '/'; continue;
            case 'b': out += '\b'; continue;
            case 'f': out += '\f'; continue;
            case 'n': out += '\n'; continue;
            case 'r': out += '\r'; continue;
            case 't': out += '\t'; continue;
            case 'u': break;
            default: return false;
        }
        unsigned unit = 0;
        if (!ReadHex4(body, i, &unit))
            return false;
        i += 4;
        unsigned low = 0;
        if (IsHigh(unit) && i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u' &&
            ReadHex4(body, i + 2, &low) && IsLow(low)) {
            i += 6;
            AppendCodePoint(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
        } else if (IsHigh(unit) || IsLow(unit)) {
            out += "\xEF\xBF\xBD";
        } else {
            AppendCodePoint(unit, &out);
        }
    }
    *text = std::move(out);
    return true;
}

std::string JscStringText(JSCValue* value)
{
    // Null gives empty text; non-string values keep jsc_value_to_string's form.
    if (!value || !jsc_value_is_string(value))
        return value ? PlainText(value) : std::string();
    // The engine's JSON form escapes every unpaired surrogate and writes all
    // other text as it is, so nothing is lost on the way to UTF-8.
    char* json = jsc_value_to_json(value, 0);
    std::string out;
    const bool decoded = json != nullptr && DecodeJsonString(json, &out);
    g_free(json);
    // If the JSON form is missing or fails to decode, the engine's plain conversion is used
    // instead.
    return decoded ? out : PlainText(value);
}

}  // namespace cefengine
