#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "include/cef_values.h"
#include "javascript_result_handler.h"

namespace {

using message_handlers::JavaScriptResultHandler;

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
    for (const auto& c : cases) {
        CefRefPtr<CefListValue> list = CefListValue::Create();
        c.fill(list);
        const auto got = JavaScriptResultHandler::interpret(list);
        EXPECT_EQ(got.first, c.failed) << c.name;
        EXPECT_EQ(got.second, c.text) << c.name;
    }
}

}  // namespace
