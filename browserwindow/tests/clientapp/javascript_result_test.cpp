/*
 * Checks the two static helpers of JavaScriptResultHandler. wellFormedJson rewrites escaped
 * unpaired surrogates in a JSON text. interpret turns the two-entry list a renderer answers with
 * into a pair of a failure flag and a text. The first test also gives interpret one failed list
 * and one successful list, showing that only a successful result passes through wellFormedJson.
 * The second test maps each malformed list to its internal-error text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "include/cef_values.h"
#include "javascript_result_handler.h"

namespace {

using message_handlers::JavaScriptResultHandler;

// Results reach the host as JSON that strict parsers take: an escaped
// unpaired surrogate becomes U+FFFD wherever it stands; pairs, other escapes
// and error texts stay as they are.
TEST(JavaScriptResult, UnpairedSurrogatesBecomeReplacementCharacters)
{
    // fffd holds U+FFFD as its three UTF-8 bytes, the text that each unpaired escape is replaced
    // with.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* json;
        std::string expected;
    } cases[] = {
        {R"({"k":"a\ud800"})", "{\"k\":\"a" + fffd + "\"}"},
        {R"(["\udc00b",{"\udbff":1}])", "[\"" + fffd + "b\",{\"" + fffd + "\":1}]"},
        {R"("\ud800\ud800\udc00")", "\"" + fffd + R"(\ud800\udc00")"},
        {R"("\udc00\ud800")", "\"" + fffd + fffd + "\""},
        {R"(["\\ud800","\u00e9\n"])", R"(["\\ud800","\u00e9\n"])"},
        {R"("\ud800\u")", "\"" + fffd + R"(\u")"},
        {R"("\ud80")", R"("\ud80")"},
        {"\"a\\", "\"a\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JavaScriptResultHandler::wellFormedJson(c.json), c.expected) << c.json;

    // Index 0 false marks a script failure, and its error text is expected back unchanged, escape
    // included.
    CefRefPtr<CefListValue> failed = CefListValue::Create();
    failed->SetBool(0, false);
    failed->SetString(1, R"(Error: \ud800)");
    EXPECT_EQ(JavaScriptResultHandler::interpret(failed).second, R"(Error: \ud800)");
    CefRefPtr<CefListValue> result = CefListValue::Create();
    result->SetBool(0, true);
    result->SetString(1, R"(["\ud800"])");
    EXPECT_EQ(JavaScriptResultHandler::interpret(result).second, "[\"" + fffd + "\"]");
}

TEST(JavaScriptResult, ArgumentListTable)
{
    struct Case {
        const char* name;
        std::function<void(CefRefPtr<CefListValue>)> fill;
        bool failed;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"success",
         [](auto l) {
             l->SetBool(0, true);
             l->SetString(1, "42");
         },
         false, "42"},
        {"script failed",
         [](auto l) {
             l->SetBool(0, false);
             l->SetString(1, "Error: boom");
         },
         true, "Error: boom"},
        {"three values",
         [](auto l) {
             l->SetBool(0, true);
             l->SetString(1, "x");
             l->SetInt(2, 3);
         },
         true, "Internal error: Unexpected format for the return value list."},
        {"empty", [](auto) {}, true, "Internal error: Unexpected format for the return value list."},
        {"int flag",
         [](auto l) {
             l->SetInt(0, 1);
             l->SetString(1, "x");
         },
         true, "Internal error: First argument was not a bool"},
        {"int text",
         [](auto l) {
             l->SetBool(0, true);
             l->SetInt(1, 7);
         },
         true, "Internal error: Second argument was not a string"},
    };
    // got.first is true for a failure, the reverse of the list's own flag at index 0, so only the
    // good list expects false. "three values" fails although its first two entries are right, so
    // the entry count is checked before the types.
    for (const auto& c : cases) {
        CefRefPtr<CefListValue> list = CefListValue::Create();
        c.fill(list);
        const auto got = JavaScriptResultHandler::interpret(list);
        EXPECT_EQ(got.first, c.failed) << c.name;
        EXPECT_EQ(got.second, c.text) << c.name;
    }
}

}  // namespace
