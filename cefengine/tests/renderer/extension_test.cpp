/*
 * Tests two things about native functions in JavaScript extensions. First, RewriteExtensionCode
 * turns each argument-less "native function name();" declaration into a function that forwards to
 * the holder it is given, and collects the names in order. Second, extensions registered with
 * CefRegisterExtension and installed into a context by InstallExtensions reach their V8 handler,
 * can throw, survive a page deleting the holder globals, and get a separate installation in each
 * context. A native must also check the length of its arguments before it reads any element.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/renderer/extensions.h"
#include "tests/renderer/v8_test_util.h"

using v8_test::ContextFixture;
using v8_test::FnHandler;

namespace {

// One row per rewrite case: the source code, the natives expected to be collected, and the
// rewritten code.
struct RewriteCase {
    const char* code;
    std::vector<std::string> natives;
    const char* expected;
};

class ExtensionRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(ExtensionRewriteTest, NativeDeclarationsBecomeForwardingFunctions)
{
    const RewriteCase& c = GetParam();
    std::vector<std::string> natives;
    // "H" is the holder name that every forwarding body calls through, as in H.f(this, arguments).
    EXPECT_EQ(c.expected, cef_renderer::RewriteExtensionCode(c.code, "H", &natives));
    EXPECT_EQ(c.natives, natives);
}

// The third case shows that spaces and a line break inside the declaration are accepted. The
// fourth case shows that a repeated declaration is rewritten each time while its name is collected
// once, in first-seen order.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ExtensionRewriteTest,
    ::testing::Values(RewriteCase{"var a = 1;", {}, "var a = 1;"},
                      RewriteCase{"native function f();", {"f"}, "function f() { return H.f(this, arguments); }"},
                      RewriteCase{"x(function() {native  function\n $g_1 ( ) ;return $g_1();})",
                                  {"$g_1"},
                                  "x(function() {function $g_1() { return H.$g_1(this, arguments); }return $g_1();})"},
                      RewriteCase{"native function a(); native function b(); native function a();",
                                  {"a", "b"},
                                  "function a() { return H.a(this, arguments); } "
                                  "function b() { return H.b(this, arguments); } "
                                  "function a() { return H.a(this, arguments); }"},
                      // Not a declaration: arguments inside the parentheses.
                      RewriteCase{"native function f(x);", {}, "native function f(x);"}));

// The extension form the application uses: a global object and functions
// that forward to natives declared inside them.
const char kCalcExtension[] =
    "var calc;if (!calc)  calc = {};"
    "(function() {"
    "  calc.add = function(a, b) { native function add(); return add(a, b); };"
    "  calc.fail = function() { native function fail(); return fail(); };"
    "  calc.plain = function() { return 'js'; };"
    "})();";

// The handler records each name it is called with. For "fail" it sets the exception, which the
// page sees as an Error carrying that text.
TEST(ExtensionTest, ExtensionFunctionsReachTheHandlerAndMayThrow)
{
    std::vector<std::string> names;
    CefRefPtr<CefV8Handler> handler =
        new FnHandler([&](const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                          CefRefPtr<CefV8Value>& retval, CefString& exception) {
            names.push_back(name.ToString());
            if (name == "fail") {
                exception = "calc failed";
                return true;
            }
            EXPECT_EQ(2u, args.size());
            // A left-out argument arrives as undefined.
            int b = args[1]->IsUndefined() ? 100 : args[1]->GetIntValue();
            retval = CefV8Value::CreateInt(args[0]->GetIntValue() + b);
            return true;
        });
    ASSERT_TRUE(CefRegisterExtension("v8/calc", kCalcExtension, handler));
    // CefRegisterExtension rejects a repeated name, an empty name, and natives that have no
    // handler.
    EXPECT_FALSE(CefRegisterExtension("v8/calc", "var x;", nullptr));  // duplicate
    EXPECT_FALSE(CefRegisterExtension("", "var x;", nullptr));
    EXPECT_FALSE(CefRegisterExtension("v8/nohandler", "native function f();", nullptr));
    // An extension with no natives is accepted without a handler. It reads calc, so getting
    // "second" shows that it was installed after v8/calc.
    ASSERT_TRUE(CefRegisterExtension("v8/second", "calc.order = (calc.order || '') + 'second';", nullptr));

    ContextFixture f;
    cef_renderer::InstallExtensions(f.context().get());
    EXPECT_EQ(5, f.Eval("calc.add(2, 3)")->GetIntValue());
    EXPECT_EQ(101, f.Eval("calc.add(1)")->GetIntValue());
    EXPECT_EQ("Error: calc failed", f.EvalString("try { calc.fail(); 'no' } catch (e) { e.name + ': ' + e.message }"));
    EXPECT_EQ("js", f.EvalString("calc.plain()"));
    EXPECT_EQ("second", f.EvalString("calc.order"));
    // calc.plain never reaches the handler, and "calc.add(1)" is recorded under the same name as
    // the first add.
    EXPECT_EQ((std::vector<std::string>{"add", "add", "fail"}), names);
    // The page cannot take the natives away.
    EXPECT_EQ(5,
              f.Eval("for (var k of Object.getOwnPropertyNames(this))"
                     "  if (k.indexOf('__qxcef_native_') == 0) { try { delete this[k]; this[k] = null; } catch (e) {} }"
                     "calc.add(2, 3)")
                  ->GetIntValue());

    // Every new context gets its own installation.
    ContextFixture other;
    cef_renderer::InstallExtensions(other.context().get());
    // A second context gets its own installation, and 3 + 4 gives 7 there.
    EXPECT_EQ(7, other.Eval("calc.add(3, 4)")->GetIntValue());
}

TEST(ExtensionTest, ANativeChecksTheLengthOfItsArgumentsBeforeReadingThem)
{
    size_t calls = 0;
    size_t lastCount = 0;
    CefRefPtr<CefV8Handler> handler =
        new FnHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                          CefRefPtr<CefV8Value>& retval, CefString&) {
            ++calls;
            lastCount = args.size();
            // Returning the count lets the test compare what the page passed with what the handler
            // received.
            retval = CefV8Value::CreateInt(static_cast<int>(args.size()));
            return true;
        });
    ASSERT_TRUE(CefRegisterExtension("v8/argcount", "native function argCount();", handler));
    ContextFixture f;
    cef_renderer::InstallExtensions(f.context().get());
    // A page may call the native behind a declaration itself, with an
    // arguments object of its own making; each read of it is page code.
    const std::string holder =
        "var holder;"
        "for (var k of Object.getOwnPropertyNames(this))"
        "  if (k.indexOf('__qxcef_native_') == 0 && this[k].argCount) holder = this[k];"
        "var reads = 0;"
        "function fake(length) {"
        "  return new Proxy({}, {get: function(t, key) {"
        "    if (key === 'length') return length;"
        "    ++reads; return 1; }}); }";
    f.Eval(holder);
    // A length of 100000 is above the limit of 4096. The call throws before any element is read,
    // so reads stays 0 and the handler is never called.
    EXPECT_EQ(
        "Error: Too many arguments to argCount: more than 4096",
        f.EvalString("try { holder.argCount(this, fake(100000)); 'no' } catch (e) { e.name + ': ' + e.message }"));
    EXPECT_EQ(0, f.Eval("reads")->GetIntValue());
    EXPECT_EQ(0u, calls);
    // Up to the limit the call goes through.
    EXPECT_EQ(4096, f.Eval("holder.argCount(this, fake(4096))")->GetIntValue());
    EXPECT_EQ(4096, f.Eval("reads")->GetIntValue());
    EXPECT_EQ(4096u, lastCount);
}

}  // namespace
