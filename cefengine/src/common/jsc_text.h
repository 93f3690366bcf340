// A JavaScript string as UTF-8. JavaScriptCore's own conversions stop at an
// unpaired surrogate, which would cut the text there; here each one becomes
// U+FFFD and the rest is kept. Any thread that may use `value`.
#pragma once

#include <jsc/jsc.h>

#include <string>
#include <string_view>

namespace cefengine {

// The text of a string value; other values as jsc_value_to_string gives them.
std::string JscStringText(JSCValue* value);

// The text of a JSON string literal (with its quotes) as UTF-8, an unpaired
// \uD800-\uDFFF escape as U+FFFD; false for anything else.
bool DecodeJsonString(std::string_view literal, std::string* text);

}  // namespace cefengine
