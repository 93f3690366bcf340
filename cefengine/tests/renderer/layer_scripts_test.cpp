/*
 * Checks that LayerScript returns non-empty source for each named script and that this source
 * evaluates without an exception in a fresh JavaScriptCore context, giving a function or a plain
 * object as the case says. It also checks that an unknown name, the empty name and a name with
 * "../" all give an empty string.
 */
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "src/renderer/layer_scripts.h"

namespace {

// Every script the layer evaluates is compiled in and is JavaScript that
// gives what its caller expects.
TEST(LayerScripts, EachScriptIsThereAndEvaluates)
{
    const struct {
        const char* name;
        const char* prelude;  // what the page would provide
        bool function;        // else an object
    } cases[] = {
        {"v8_helpers.js", "", false},
        {"page_events.js", "", true},
        {"dom_helpers.js", "var document = {};", false},
    };
    // Each case gets its own context, so globals from one prelude or script cannot reach the next
    // case.
    for (const auto& c : cases) {
        std::string source = cef_renderer::LayerScript(c.name);
        ASSERT_FALSE(source.empty()) << c.name;
        JSCContext* ctx = jsc_context_new();
        // The prelude's result is discarded; it only defines globals, such as document, that the
        // script reads while it is evaluated.
        JSCValue* prelude = jsc_context_evaluate(ctx, c.prelude, -1);
        g_object_unref(prelude);
        JSCValue* value =
            jsc_context_evaluate_with_source_uri(ctx, source.data(), static_cast<gssize>(source.size()), c.name, 1);
        JSCException* exception = jsc_context_get_exception(ctx);
        // The exception is checked before the value so that a failure prints the JavaScript
        // message rather than only a null result.
        EXPECT_EQ(nullptr, exception) << c.name << ": " << (exception ? jsc_exception_get_message(exception) : "");
        ASSERT_TRUE(value) << c.name;
        // A function is also an object, so the object case has to exclude functions explicitly.
        if (c.function)
            EXPECT_TRUE(jsc_value_is_function(value)) << c.name;
        else
            EXPECT_TRUE(jsc_value_is_object(value) && !jsc_value_is_function(value)) << c.name;
        g_object_unref(value);
        g_object_unref(ctx);
    }
}

TEST(LayerScripts, AMissingScriptIsEmptyNotACrash)
{
    EXPECT_EQ("", cef_renderer::LayerScript("no-such-script.js"));
    EXPECT_EQ("", cef_renderer::LayerScript(""));
    EXPECT_EQ("", cef_renderer::LayerScript("../v8_helpers.js"));
}

}  // namespace
