#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "include/cef_engine_layer.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct EscapeCase {
    std::string text;
    char quote;
    std::string expected;
};

// The one escaping the layer and the window code use for text put into
// script they build; every case is also run by the engine.
TEST(JavaScriptString, EscapesTextForALiteral)
{
    const EscapeCase cases[] = {
        {"plain", '"', "plain"},
        {"", '\'', ""},
        {"a\"b\\c\nd\re", '"', "a\\\"b\\\\c\\nd\\re"},
        {"/tmp/it's", '\'', "/tmp/it\\'s"},
        {"C:/a\\b", '\'', "C:/a\\\\b"},
        // Only the delimiting quote is escaped.
        {"it's \"x\"", '"', "it's \\\"x\\\""},
        {"it's \"x\"", '\'', "it\\'s \"x\""},
        {"line\nbreak\r", '\'', "line\\nbreak\\r"},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", '\'', "x\\u2028y\\u2029z"},
        {"\t\x01\x1f\x7f", '"', "\\u0009\\u0001\\u001f\\u007f"},
        {std::string("a\0b", 3), '"', "a\\u0000b"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", '"', "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    JSCContext* ctx = jsc_context_new();
    for (const auto& c : cases) {
        const std::string escaped = CefEngineEscapeJavaScriptString(c.text, c.quote);
        EXPECT_EQ(c.expected, escaped);
        const std::string literal = std::string(1, c.quote) + escaped + c.quote;
        JSCValue* value = jsc_context_evaluate(ctx, literal.data(), static_cast<gssize>(literal.size()));
        ASSERT_TRUE(value && jsc_value_is_string(value)) << literal;
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        EXPECT_EQ(c.text, std::string(data, size)) << literal;
        g_bytes_unref(bytes);
        g_object_unref(value);
    }
    g_object_unref(ctx);
}

// Bytes that are not UTF-8 would make the engine drop the whole script: each
// such byte becomes U+FFFD and the rest stays.
TEST(JavaScriptString, ReplacesBytesThatAreNotUtf8)
{
    const EscapeCase cases[] = {
        {"a\xFF"
         "b",
         '"', "a" + kReplacement + "b"},
        {"\xC0\xAF", '"', kReplacement + kReplacement},  // overlong "/"
        {"end\xE2\x80", '\'', "end" + kReplacement + kReplacement},
        {"\x80'", '\'', kReplacement + "\\'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CefEngineEscapeJavaScriptString(c.text, c.quote));
}

}  // namespace
