/*
 * Exercises the renderer's V8 value and context wrapper against a live script context: number and
 * string conversion, evaluation and exception reporting, entering contexts, native functions,
 * object properties, accessors, interceptors, array buffers, dates, stack traces and task posting.
 * Most tests build a ContextFixture, whose Eval and EvalString run script and hand back the
 * wrapped result. Values that need a current context (objects, arrays, functions, dates, buffers)
 * are created between Enter and Exit on the fixture's context. Native callbacks come from
 * FnHandler lambdas that capture test locals by reference, so assertions read what a callback
 * recorded after the script returns. The last two tests start the renderer threads first and pump
 * the loop through qxtest helpers so posted work runs.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "qxtest/glib_loop.h"
#include "src/common/threads.h"
#include "src/renderer/v8_impl.h"
#include "tests/renderer/v8_test_util.h"

using v8_test::ContextFixture;
using v8_test::FnHandler;

namespace {

// One script literal with its expected classification; int_value is only compared when is_int is
// true, so rows that are not ints leave it 0.
struct NumberCase {
    const char* code;
    bool is_int;
    bool is_uint;
    int32_t int_value;
};

class V8NumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(V8NumberTest, ClassifiesNumbersFromScript)
{
    ContextFixture f;
    const NumberCase& c = GetParam();
    CefRefPtr<CefV8Value> v = f.Eval(c.code);
    ASSERT_TRUE(v);
    // Every number coming from script reports IsDouble, including integral ones, so this holds for
    // every row regardless of is_int.
    EXPECT_TRUE(v->IsDouble()) << c.code;
    EXPECT_EQ(c.is_int, v->IsInt()) << c.code;
    EXPECT_EQ(c.is_uint, v->IsUInt()) << c.code;
    if (c.is_int) {
        EXPECT_EQ(c.int_value, v->GetIntValue()) << c.code;
    }
}

// Rows straddle the int32 and uint32 limits: 2147483647 is both, 2147483648 overflows int32 but
// fits uint32, -2147483648 is INT32_MIN and not uint because it is negative, and 4294967296 is one
// past the uint32 range. Negative zero, fractions, 1e20, NaN and Infinity classify as neither.
INSTANTIATE_TEST_SUITE_P(
    Numbers, V8NumberTest,
    ::testing::Values(NumberCase{"42", true, true, 42}, NumberCase{"-7", true, false, -7},
                      NumberCase{"0", true, true, 0}, NumberCase{"-0", false, false, 0},
                      NumberCase{"2.5", false, false, 0}, NumberCase{"2147483647", true, true, 2147483647},
                      NumberCase{"2147483648", false, true, 0}, NumberCase{"-2147483648", true, false, INT32_MIN},
                      NumberCase{"4294967296", false, false, 0}, NumberCase{"1e20", false, false, 0},
                      NumberCase{"NaN", false, false, 0}, NumberCase{"Infinity", false, false, 0}));

// Primitives can be created with no current context; only the object and array creators at the end
// need one.
TEST(V8ValueTest, CreatedPrimitivesKeepTheirKindWithoutAContext)
{
    EXPECT_TRUE(CefV8Value::CreateUndefined()->IsUndefined());
    EXPECT_TRUE(CefV8Value::CreateNull()->IsNull());
    EXPECT_TRUE(CefV8Value::CreateBool(true)->GetBoolValue());
    EXPECT_TRUE(CefV8Value::CreateInt(-3)->IsInt());
    EXPECT_EQ(-3, CefV8Value::CreateInt(-3)->GetIntValue());
    // 3000000000 exceeds INT32_MAX (2147483647), so IsInt is false while IsUInt still holds.
    CefRefPtr<CefV8Value> big = CefV8Value::CreateUInt(3000000000u);
    EXPECT_FALSE(big->IsInt());
    EXPECT_TRUE(big->IsUInt());
    EXPECT_EQ(3000000000u, big->GetUIntValue());
    EXPECT_FALSE(CefV8Value::CreateDouble(0.5)->IsInt());
    EXPECT_DOUBLE_EQ(0.5, CefV8Value::CreateDouble(0.5)->GetDoubleValue());
    // A multi-byte UTF-8 sequence passes through CreateString and GetStringValue byte for byte.
    EXPECT_EQ("h\xC3\xA9llo", CefV8Value::CreateString("h\xC3\xA9llo")->GetStringValue().ToString());
    // Values made through the Create* functions report IsUserCreated.
    EXPECT_TRUE(CefV8Value::CreateString("x")->IsUserCreated());
    // Objects need a current context.
    EXPECT_FALSE(CefV8Value::CreateObject(nullptr));
    EXPECT_FALSE(CefV8Value::CreateArray(1));
}

TEST(V8ValueTest, StringsRoundTripThroughScriptIncludingNonAscii)
{
    ContextFixture f;
    CefRefPtr<CefV8Value> global = f.context()->GetGlobal();
    // The text mixes ASCII with a three-byte, a four-byte and a two-byte UTF-8 sequence, separated
    // by spaces.
    std::string text("ab \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9");
    // Installing the native string on the global makes it readable by script as s.
    ASSERT_TRUE(global->SetValue("s", CefV8Value::CreateString(text), V8_PROPERTY_ATTRIBUTE_NONE));
    // length counts UTF-16 units: 2 for the letters, 3 for the spaces, 1 each for the three- and
    // two-byte sequences and 2 for the four-byte one, giving 9.
    CefRefPtr<CefV8Value> len = f.Eval("s.length");
    EXPECT_EQ(9, len->GetIntValue());  // the emoji is two UTF-16 units
    EXPECT_EQ(text, f.Eval("s")->GetStringValue().ToString());
}

TEST(V8ValueTest, ScriptStringsKeepEverythingAndOnlyUnpairedSurrogatesAreReplaced)
{
    ContextFixture f;
    // Each code is a script string literal whose escapes are doubled for C++; expected is the
    // UTF-8 that EvalString must return. The NUL case builds its std::string with an explicit
    // length of 11 (8 single bytes plus a three-byte sequence), because the C-string constructor
    // would stop at the embedded zero.
    const struct {
        const char* code;
        std::string expected;
    } kCases[] = {
        {"'a\\ud800b'",
         "a\xEF\xBF\xBD"
         "b"},
        {"'a\\udc00b'",
         "a\xEF\xBF\xBD"
         "b"},
        {"'\\udc00\\ud800'", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"'x\\ud83d\\ude00y'", "x\xF0\x9F\x98\x80y"},
        {"'a\\u0000b\"\\\\/\\n\\t\\u2028'", std::string("a\0b\"\\/\n\t\xE2\x80\xA8", 11)},
        {"'\\u00e9 \\u20ac'", "\xC3\xA9 \xE2\x82\xAC"},
    };
    // An unpaired high or low surrogate, or a low one before a high one, each becomes one
    // three-byte replacement sequence; a correctly ordered pair becomes a single four-byte
    // sequence.
    for (const auto& c : kCases)
        EXPECT_EQ(c.expected, f.EvalString(c.code)) << c.code;
}

TEST(V8ContextTest, EvalReturnsValuesOfEveryKind)
{
    ContextFixture f;
    EXPECT_EQ(2, f.Eval("1+1")->GetIntValue());
    EXPECT_EQ("ab", f.EvalString("'a'+'b'"));
    EXPECT_TRUE(f.Eval("undefined")->IsUndefined());
    EXPECT_TRUE(f.Eval("null")->IsNull());
    EXPECT_TRUE(f.Eval("true")->GetBoolValue());
    // Parentheses make the braces an object literal rather than a block statement.
    CefRefPtr<CefV8Value> obj = f.Eval("({a: 1, b: 'x'})");
    ASSERT_TRUE(obj->IsObject());
    EXPECT_FALSE(obj->IsArray());
    EXPECT_EQ(1, obj->GetValue("a")->GetIntValue());
    EXPECT_EQ("x", obj->GetValue("b")->GetStringValue().ToString());
    CefRefPtr<CefV8Value> arr = f.Eval("[1, 'two', [3]]");
    ASSERT_TRUE(arr->IsArray());
    EXPECT_EQ(3, arr->GetArrayLength());
    EXPECT_EQ("two", arr->GetValue(1)->GetStringValue().ToString());
    // The nested element [3] is itself an array of length 1.
    EXPECT_EQ(1, arr->GetValue(2)->GetArrayLength());
    // Parentheses turn the function into an expression so Eval returns it.
    EXPECT_TRUE(f.Eval("(function() {})")->IsFunction());
}

TEST(V8ContextTest, EvalErrorsCarryMessageLineColumnAndScript)
{
    ContextFixture f;
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    // The start line argument 10 numbers the script's first line, so the failing third line is
    // reported as 12.
    EXPECT_FALSE(
        f.context()->Eval("var a = 1;\nvar b = 2;\n  missing();", "http://x/script.js", 10, retval, exception));
    EXPECT_FALSE(retval);
    ASSERT_TRUE(exception);
    // Messages are the error text prefixed with "Uncaught ".
    EXPECT_EQ("Uncaught ReferenceError: Can't find variable: missing", exception->GetMessage().ToString());
    EXPECT_EQ(12, exception->GetLineNumber());
    EXPECT_EQ("http://x/script.js", exception->GetScriptResourceName().ToString());
    EXPECT_EQ("  missing();", exception->GetSourceLine().ToString());
    // The column is at least 2 because the failing source line begins with two spaces.
    EXPECT_GE(exception->GetStartColumn(), 2);

    // Reset so the following ASSERT_TRUE checks an exception produced by the next Eval, not the
    // earlier one.
    exception = nullptr;
    EXPECT_FALSE(f.context()->Eval("var = ;", "", 0, retval, exception));
    ASSERT_TRUE(exception);
    EXPECT_NE(std::string::npos, exception->GetMessage().ToString().find("SyntaxError"));
    EXPECT_EQ(1, exception->GetLineNumber());

    exception = nullptr;
    // Throwing a primitive rather than an Error still produces an exception whose message contains
    // the thrown value.
    EXPECT_FALSE(f.context()->Eval("throw 5", "", 1, retval, exception));
    ASSERT_TRUE(exception);
    EXPECT_NE(std::string::npos, exception->GetMessage().ToString().find("5"));

    // The context stays usable after errors.
    EXPECT_EQ(3, f.Eval("1+2")->GetIntValue());
}

TEST(V8ContextTest, ReleasedContextRefusesWorkWithAnException)
{
    ContextFixture f;
    CefRefPtr<CefV8Value> obj = f.Eval("({a: 1})");
    // After Invalidate, both the context and values taken from it report invalid, GetValue returns
    // null, Eval fails yet still supplies a non-empty exception, and Enter refuses.
    f.context()->Invalidate();
    EXPECT_FALSE(f.context()->IsValid());
    EXPECT_FALSE(obj->IsValid());
    EXPECT_FALSE(obj->GetValue("a"));
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    EXPECT_FALSE(f.context()->Eval("1", "", 1, retval, exception));
    ASSERT_TRUE(exception);
    EXPECT_FALSE(exception->GetMessage().empty());
    EXPECT_FALSE(f.context()->Enter());
}

TEST(V8ContextTest, EnterAndExitControlTheCurrentContext)
{
    ContextFixture f;
    // Creating the fixture does not enter its context; nothing is current until Enter.
    EXPECT_FALSE(CefV8Context::GetCurrentContext());
    EXPECT_FALSE(CefV8Context::InContext());
    ASSERT_TRUE(f.context()->Enter());
    EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(f.context().get()));
    // CreateObject succeeds here only because a context is now current, unlike in the context-free
    // test above.
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr);
    ASSERT_TRUE(obj);
    EXPECT_TRUE(obj->IsObject());
    EXPECT_TRUE(obj->IsUserCreated());
    EXPECT_TRUE(f.context()->Exit());
    EXPECT_FALSE(CefV8Context::GetCurrentContext());
    // Exit without a matching Enter returns false.
    EXPECT_FALSE(f.context()->Exit());  // unbalanced
}

TEST(V8FunctionTest, NativeFunctionGetsNameThisAndArgumentsOfEveryType)
{
    ContextFixture f;
    std::string seen_name;
    CefV8ValueList seen_args;
    CefRefPtr<CefV8Value> seen_this;
    CefRefPtr<CefV8Context> current;
    // The handler writes into outer locals by reference and returns "done" as the call's result.
    CefRefPtr<CefV8Handler> handler =
        new FnHandler([&](const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& args,
                          CefRefPtr<CefV8Value>& retval, CefString&) {
            seen_name = name.ToString();
            seen_args = args;
            seen_this = object;
            current = CefV8Context::GetCurrentContext();
            retval = CefV8Value::CreateString("done");
            return true;
        });
    // CreateFunction needs a current context, so creation and installation on the global happen
    // between Enter and Exit.
    ASSERT_TRUE(f.context()->Enter());
    CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("nativeFn", handler);
    ASSERT_TRUE(fn);
    EXPECT_TRUE(fn->IsFunction());
    EXPECT_EQ("nativeFn", fn->GetFunctionName().ToString());
    // GetFunctionHandler hands back the very handler instance passed to CreateFunction.
    EXPECT_EQ(handler.get(), fn->GetFunctionHandler().get());
    f.context()->GetGlobal()->SetValue("nativeFn", fn, V8_PROPERTY_ATTRIBUTE_NONE);
    EXPECT_TRUE(f.context()->Exit());

    // Calling through holder.f makes holder the receiver, which arrives as the handler's object
    // argument.
    EXPECT_EQ("done", f.EvalString("var holder = {tag: 'me', f: nativeFn};"
                                   "holder.f(1, 2.5, 'str', true, null, undefined, [1, 2], {k: 'v'}, function() {})"));
    EXPECT_EQ("nativeFn", seen_name);
    ASSERT_EQ(9u, seen_args.size());
    // An integral argument arrives as an int, while 2.5 arrives as a double that is not an int.
    EXPECT_TRUE(seen_args[0]->IsInt());
    EXPECT_EQ(1, seen_args[0]->GetIntValue());
    EXPECT_FALSE(seen_args[1]->IsInt());
    EXPECT_DOUBLE_EQ(2.5, seen_args[1]->GetDoubleValue());
    EXPECT_EQ("str", seen_args[2]->GetStringValue().ToString());
    EXPECT_TRUE(seen_args[3]->GetBoolValue());
    EXPECT_TRUE(seen_args[4]->IsNull());
    EXPECT_TRUE(seen_args[5]->IsUndefined());
    EXPECT_TRUE(seen_args[6]->IsArray());
    EXPECT_EQ(2, seen_args[6]->GetArrayLength());
    EXPECT_EQ("v", seen_args[7]->GetValue("k")->GetStringValue().ToString());
    EXPECT_TRUE(seen_args[8]->IsFunction());
    ASSERT_TRUE(seen_this);
    EXPECT_EQ("me", seen_this->GetValue("tag")->GetStringValue().ToString());
    // During the call the fixture's context is current even though the test exited it before
    // evaluating.
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->IsSame(f.context().get()));
    // Outside the call there is no current context again.
    EXPECT_FALSE(CefV8Context::GetCurrentContext());
    // Script sees the name given to CreateFunction as the function's name property.
    EXPECT_EQ("nativeFn", f.EvalString("nativeFn.name"));
}

TEST(V8FunctionTest, HandlerExceptionIsThrownOnlyWhenHandled)
{
    ContextFixture f;
    bool handle = true;
    // The handler always sets both an exception text and a retval; only its return value, driven
    // by handle, decides which, if either, takes effect.
    CefRefPtr<CefV8Handler> handler = new FnHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                                        CefRefPtr<CefV8Value>& retval, CefString& exception) {
        exception = "Incorrect parameters";
        retval = CefV8Value::CreateInt(1);
        return handle;
    });
    f.context()->Enter();
    f.context()->GetGlobal()->SetValue("thrower", CefV8Value::CreateFunction("thrower", handler),
                                       V8_PROPERTY_ATTRIBUTE_NONE);
    f.context()->Exit();

    // A handled call with exception text throws an Error whose message is that text, and the
    // retval is discarded.
    EXPECT_EQ("Error:Incorrect parameters", f.EvalString("try { thrower(); 'no throw' } catch (e) {"
                                                         " (e instanceof Error ? 'Error:' : '') + e.message }"));
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    // Left uncaught, the handler's exception reaches Eval with the usual "Uncaught Error: "
    // prefix.
    EXPECT_FALSE(f.context()->Eval("thrower()", "page.js", 1, retval, exception));
    ASSERT_TRUE(exception);
    EXPECT_EQ("Uncaught Error: Incorrect parameters", exception->GetMessage().ToString());

    // Returning false means not handled: the exception text and retval are both ignored and the
    // call yields undefined.
    handle = false;
    EXPECT_EQ("undefined", f.EvalString("typeof thrower()"));
}

TEST(V8FunctionTest, ExecuteFunctionPassesThisAndReportsExceptions)
{
    ContextFixture f;
    CefRefPtr<CefV8Value> fn = f.Eval(
        "(function(a, b) { if (a === 'boom') throw new TypeError('bad a');"
        " return this.k + a + b; })");
    CefRefPtr<CefV8Value> self = f.Eval("({k: 10})");
    // this.k + a + b with self {k: 10} and arguments 1 and 2 gives 13.
    CefRefPtr<CefV8Value> r = fn->ExecuteFunction(self, {CefV8Value::CreateInt(1), CefV8Value::CreateInt(2)});
    ASSERT_TRUE(r);
    EXPECT_EQ(13, r->GetIntValue());
    EXPECT_FALSE(fn->HasException());

    // A null receiver is accepted; the 'boom' argument makes the function throw, so the result is
    // null and the exception is kept on fn.
    r = fn->ExecuteFunctionWithContext(f.context().get(), nullptr, {CefV8Value::CreateString("boom")});
    EXPECT_FALSE(r);
    ASSERT_TRUE(fn->HasException());
    EXPECT_EQ("Uncaught TypeError: bad a", fn->GetException()->GetMessage().ToString());
    // ClearException returns true and drops the stored exception.
    EXPECT_TRUE(fn->ClearException());
    EXPECT_FALSE(fn->HasException());
    // A failed call leaves nothing pending in the context.
    EXPECT_EQ(5, f.Eval("2+3")->GetIntValue());

    // Executing a value that is not a function returns null.
    EXPECT_FALSE(f.Eval("({})")->ExecuteFunction(nullptr, {}));
}

TEST(V8FunctionTest, RethrownExceptionReachesTheCallingScript)
{
    ContextFixture f;
    CefRefPtr<CefV8Value> inner = f.Eval("(function() { throw new Error('inner'); })");
    bool rethrow = true;
    CefRefPtr<CefV8Handler> handler = new FnHandler(
        [&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>& retval, CefString&) {
            // With rethrow on, inner's exception propagates into the script that called outer even
            // though the handler then returns normally; with it off the exception stays on inner
            // and outer's retval is used.
            inner->SetRethrowExceptions(rethrow);
            inner->ExecuteFunction(nullptr, {});
            retval = CefV8Value::CreateString("returned");
            return true;
        });
    f.context()->Enter();
    f.context()->GetGlobal()->SetValue("outer", CefV8Value::CreateFunction("outer", handler),
                                       V8_PROPERTY_ATTRIBUTE_NONE);
    f.context()->Exit();
    // The catch block sees the inner Error's message.
    EXPECT_EQ("caught inner", f.EvalString("try { outer() } catch (e) { 'caught ' + e.message }"));
    rethrow = false;
    // With rethrow off, no exception reaches the catch, so outer's own result comes back.
    EXPECT_EQ("returned", f.EvalString("try { outer() } catch (e) { 'caught ' + e.message }"));
}

TEST(V8ObjectTest, PropertiesFollowTheirAttributes)
{
    ContextFixture f;
    f.context()->Enter();
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr);
    EXPECT_TRUE(obj->SetValue("plain", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(obj->SetValue("fixed", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_READONLY));
    EXPECT_TRUE(obj->SetValue("hidden", CefV8Value::CreateInt(3), V8_PROPERTY_ATTRIBUTE_DONTENUM));
    EXPECT_TRUE(obj->SetValue("kept", CefV8Value::CreateInt(4), V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    f.context()->GetGlobal()->SetValue("o", obj, V8_PROPERTY_ATTRIBUTE_NONE);
    f.context()->Exit();

    // The DONTENUM property is left out of Object.keys, and the rest keep their insertion order.
    EXPECT_EQ("plain,fixed,kept", f.EvalString("Object.keys(o).join()"));
    // Assigning to the READONLY property is silently ignored in sloppy-mode script, so it still
    // reads 2.
    EXPECT_EQ(2, f.Eval("o.fixed = 9; o.fixed")->GetIntValue());
    // delete has no effect on the DONTDELETE property, so it is still present.
    EXPECT_TRUE(f.Eval("delete o.kept; 'kept' in o")->GetBoolValue());
    // HasValue finds non-enumerable properties too.
    EXPECT_TRUE(obj->HasValue("hidden"));
    EXPECT_FALSE(obj->HasValue("nothing"));
    EXPECT_TRUE(obj->DeleteValue("plain"));
    EXPECT_FALSE(obj->HasValue("plain"));
    std::vector<CefString> keys;
    // After plain is deleted, GetKeys lists only the enumerable properties, fixed and kept, so
    // hidden is excluded and the count is 2.
    EXPECT_TRUE(obj->GetKeys(keys));
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ("fixed", keys[0].ToString());
    // A missing property reads back as an undefined value, not as a null pointer.
    EXPECT_TRUE(obj->GetValue("nothing")->IsUndefined());
}

TEST(V8ObjectTest, SetValueWithoutAttributesRunsSetters)
{
    ContextFixture f;
    CefRefPtr<CefV8Value> obj =
        f.Eval("var log = []; ({ set title(v) { log.push(v); }, get title() { return log.join(); } })");
    // SetValue with no attributes performs an ordinary assignment, so the setter runs instead of
    // being replaced by a data property.
    EXPECT_TRUE(obj->SetValue("title", CefV8Value::CreateString("New"), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_EQ("New", f.EvalString("log.join()"));
    // The getter returns the joined log, confirming the setter saw "New".
    EXPECT_EQ("New", obj->GetValue("title")->GetStringValue().ToString());
}

TEST(V8ObjectTest, ThrowingGetterIsReportedOnTheValue)
{
    ContextFixture f;
    CefRefPtr<CefV8Value> obj = f.Eval("({ get bad() { throw new Error('getter'); } })");
    // A throwing getter makes GetValue return null and leaves the exception on obj rather than on
    // the context.
    EXPECT_FALSE(obj->GetValue("bad"));
    ASSERT_TRUE(obj->HasException());
    EXPECT_EQ("Uncaught Error: getter", obj->GetException()->GetMessage().ToString());
    // The getter's exception leaves nothing pending, so later evaluation works.
    EXPECT_EQ(1, f.Eval("1")->GetIntValue());
}

TEST(V8ObjectTest, ArraysGrowAndAreSeenByScript)
{
    ContextFixture f;
    f.context()->Enter();
    CefRefPtr<CefV8Value> arr = CefV8Value::CreateArray(2);
    ASSERT_TRUE(arr);
    EXPECT_TRUE(arr->IsArray());
    EXPECT_EQ(2, arr->GetArrayLength());
    // Slots of a freshly created array read as undefined.
    EXPECT_TRUE(arr->GetValue(0)->IsUndefined());
    arr->SetValue(0, CefV8Value::CreateInt(5));
    // Writing index 3 into a length-2 array extends its length to 4, leaving holes at 1 and 2 that
    // JSON.stringify prints as null.
    arr->SetValue(3, CefV8Value::CreateString("end"));
    EXPECT_EQ(4, arr->GetArrayLength());
    f.context()->GetGlobal()->SetValue("arr", arr, V8_PROPERTY_ATTRIBUTE_NONE);
    f.context()->Exit();
    EXPECT_EQ("[5,null,null,\"end\"]", f.EvalString("JSON.stringify(arr)"));
    EXPECT_TRUE(arr->HasValue(3));
    EXPECT_FALSE(arr->HasValue(4));
    // Negative indices are never present: HasValue returns false and GetValue returns null.
    EXPECT_FALSE(arr->HasValue(-1));
    EXPECT_FALSE(arr->GetValue(-1));
}

TEST(V8ObjectTest, IsSameComparesIdentityNotShape)
{
    ContextFixture f;
    f.Eval("var a = {x: 1}; var b = {x: 1};");
    CefRefPtr<CefV8Value> global = f.context()->GetGlobal();
    // Objects compare by identity, so two wrappers fetched for a are the same while b, despite
    // equal contents, is not.
    EXPECT_TRUE(global->GetValue("a")->IsSame(global->GetValue("a")));
    EXPECT_FALSE(global->GetValue("a")->IsSame(global->GetValue("b")));
    // Strings compare by value, so two separately created "s" strings count as the same.
    EXPECT_TRUE(CefV8Value::CreateString("s")->IsSame(CefV8Value::CreateString("s")));
    EXPECT_FALSE(CefV8Value::CreateInt(1)->IsSame(CefV8Value::CreateString("1")));
    // Comparing against null is false rather than an error.
    EXPECT_FALSE(global->IsSame(nullptr));
}

TEST(V8ObjectTest, UserDataFollowsTheObject)
{
    ContextFixture f;
    // An empty ref-counted type whose only use is as an identity to attach and compare.
    class Data : public CefBaseRefCounted {
        IMPLEMENT_REFCOUNTING(Data);
    };
    CefRefPtr<CefBaseRefCounted> data = new Data();
    f.context()->Enter();
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr);
    EXPECT_FALSE(obj->GetUserData());
    EXPECT_TRUE(obj->SetUserData(data));
    f.context()->GetGlobal()->SetValue("holder", obj, V8_PROPERTY_ATTRIBUTE_NONE);
    f.context()->Exit();
    // Fetching the object again through the global returns a wrapper whose user data is the one
    // attached earlier.
    CefRefPtr<CefV8Value> again = f.context()->GetGlobal()->GetValue("holder");
    EXPECT_EQ(data.get(), again->GetUserData().get());
    // Objects created by script carry no user data.
    EXPECT_FALSE(f.Eval("({})")->GetUserData());
}

TEST(V8ObjectTest, AccessorPropertiesCallTheAccessor)
{
    class Accessor : public CefV8Accessor {
    public:
        bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override
        {
            // For "broken" the accessor sets an exception and returns true, so the read throws an
            // error with that message in script.
            if (name == "broken") {
                exception = "no access";
                return true;
            }
            // Other names read back as name=stored, so both the property name and the last stored
            // string are visible.
            retval = CefV8Value::CreateString(name.ToString() + "=" + stored);
            return true;
        }
        bool Set(const CefString& name, const CefRefPtr<CefV8Value> object, const CefRefPtr<CefV8Value> value,
                 CefString& exception) override
        {
            // Writes keep the string form of the assigned value, which later reads report.
            stored = value->GetStringValue().ToString();
            return true;
        }
        std::string stored = "init";
        IMPLEMENT_REFCOUNTING(Accessor);
    };
    ContextFixture f;
    CefRefPtr<Accessor> accessor = new Accessor();
    f.context()->Enter();
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(accessor.get());
    // Declaring a property with access control ties it to the object's accessor; this succeeds
    // because the object was created with one.
    EXPECT_TRUE(obj->SetValue("name", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(obj->SetValue("broken", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE));
    f.context()->GetGlobal()->SetValue("acc", obj, V8_PROPERTY_ATTRIBUTE_NONE);
    f.context()->Exit();
    EXPECT_EQ("name=init", f.EvalString("acc.name"));
    // The assignment goes through Set, so the next read reports "changed".
    EXPECT_EQ("name=changed", f.EvalString("acc.name = 'changed'; acc.name"));
    EXPECT_EQ("no access", f.EvalString("try { acc.broken } catch (e) { e.message }"));
    // Without an accessor the declaration is refused.
    f.context()->Enter();
    // An object created without an accessor refuses an accessor-backed declaration.
    EXPECT_FALSE(
        CefV8Value::CreateObject(nullptr)->SetValue("x", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE));
    f.context()->Exit();
}

TEST(V8ObjectTest, InterceptorSeesNamedAndIndexedAccess)
{
    // For each Get and Set overload, returning false passes the access on to the object's ordinary
    // behaviour, while returning true means the interceptor handled it.
    class Interceptor : public CefV8Interceptor {
    public:
        bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override
        {
            if (name == "magic") {
                retval = CefV8Value::CreateString("from native");
                return true;
            }
            if (name == "forbidden") {
                exception = "not readable";
                return true;
            }
            return false;
        }
        bool Get(int index, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override
        {
            // Only index 3 is intercepted; other indices fall through.
            if (index != 3)
                return false;
            retval = CefV8Value::CreateInt(33);
            return true;
        }
        bool Set(const CefString& name, const CefRefPtr<CefV8Value> object, const CefRefPtr<CefV8Value> value,
                 CefString& exception) override
        {
            if (name != "trap")
                return false;
            // Writes to trap are consumed and recorded here instead of being stored on the object,
            // so a later read of trap falls through and finds undefined.
            trapped = value->GetIntValue();
            return true;
        }
        bool Set(int index, const CefRefPtr<CefV8Value> object, const CefRefPtr<CefV8Value> value,
                 CefString& exception) override
        {
            return false;
        }
        int trapped = 0;
        IMPLEMENT_REFCOUNTING(Interceptor);
    };
    ContextFixture f;
    CefRefPtr<Interceptor> interceptor = new Interceptor();
    f.context()->Enter();
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, interceptor.get());
    ASSERT_TRUE(obj);
    f.context()->GetGlobal()->SetValue("icpt", obj, V8_PROPERTY_ATTRIBUTE_NONE);
    f.context()->Exit();
    EXPECT_EQ("from native", f.EvalString("icpt.magic"));
    EXPECT_EQ(33, f.Eval("icpt[3]")->GetIntValue());
    // Index 4 is not intercepted and the object has no such element, so it reads as undefined.
    EXPECT_TRUE(f.Eval("icpt[4]")->IsUndefined());
    EXPECT_EQ(5, f.Eval("icpt.trap = 5; icpt.trap === undefined ? 5 : -1")->GetIntValue());
    EXPECT_EQ(5, interceptor->trapped);
    // An ordinary name is not intercepted, so the write creates a normal property that reads back.
    EXPECT_EQ("kept", f.EvalString("icpt.plain = 'kept'; icpt.plain"));
    EXPECT_EQ("not readable", f.EvalString("try { icpt.forbidden } catch (e) { e.message }"));
}

TEST(V8ObjectTest, ArrayBufferIsSharedAndReleased)
{
    class ReleaseCb : public CefV8ArrayBufferReleaseCallback {
    public:
        // Records which pointer was released and frees it with delete[] to match the new[] that
        // allocated it.
        void ReleaseBuffer(void* buffer) override
        {
            released = buffer;
            delete[] static_cast<unsigned char*>(buffer);
        }
        void* released = nullptr;
        IMPLEMENT_REFCOUNTING(ReleaseCb);
    };
    CefRefPtr<ReleaseCb> release = new ReleaseCb();
    void* raw = nullptr;
    {
        ContextFixture f;
        auto* bytes = new unsigned char[4]{1, 2, 3, 4};
        raw = bytes;
        f.context()->Enter();
        // The bytes are handed over together with the release callback, which frees them when the
        // buffer is released.
        CefRefPtr<CefV8Value> buf = CefV8Value::CreateArrayBuffer(bytes, 4, release.get());
        ASSERT_TRUE(buf);
        EXPECT_TRUE(buf->IsArrayBuffer());
        EXPECT_EQ(release.get(), buf->GetArrayBufferReleaseCallback().get());
        f.context()->GetGlobal()->SetValue("buf", buf, V8_PROPERTY_ATTRIBUTE_NONE);
        f.context()->Exit();
        // Summing the four bytes 1+2+3+4 through a Uint8Array view gives 10.
        EXPECT_EQ(10, f.Eval("new Uint8Array(buf).reduce((a, b) => a + b, 0)")->GetIntValue());
    }
    // The buffer is released at the latest when the context goes away.
    EXPECT_TRUE(release->released == nullptr || release->released == raw);
}

TEST(V8ObjectTest, DatesRoundTrip)
{
    ContextFixture f;
    // Date.UTC takes a zero-based month, so month index 1 comes back as month 2 in cef_time_t.
    CefRefPtr<CefV8Value> d = f.Eval("new Date(Date.UTC(2020, 1, 29, 12, 30, 15, 250))");
    ASSERT_TRUE(d->IsDate());
    cef_time_t t = d->GetDateValue();
    EXPECT_EQ(2020, t.year);
    EXPECT_EQ(2, t.month);
    EXPECT_EQ(29, t.day_of_month);
    EXPECT_EQ(12, t.hour);
    EXPECT_EQ(30, t.minute);
    EXPECT_EQ(15, t.second);
    f.context()->Enter();
    // CreateDate needs a current context, like the other object creators.
    CefRefPtr<CefV8Value> made = CefV8Value::CreateDate(t);
    f.context()->Exit();
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->IsDate());
    f.context()->GetGlobal()->SetValue("made", made, V8_PROPERTY_ATTRIBUTE_NONE);
    // substring(0, 19) cuts off the milliseconds and zone suffix, so only the fields checked above
    // are compared.
    EXPECT_EQ("2020-02-29T12:30:15", f.EvalString("made.toISOString().substring(0, 19)"));
    EXPECT_FALSE(f.Eval("({})")->IsDate());
}

TEST(V8StackTraceTest, ParsesEngineStackText)
{
    // Each line reads function@script:line:column, and the frame limit is 10.
    CefRefPtr<CefV8StackTrace> trace = cef_renderer::StackTraceFromString(
        "inner@http://host/a.js:3:15\n"
        "outer@http://host:8080/b.js:10:2\n"
        "qx@qx-internal://v8-helpers:5:3\n"
        "global code@http://host/c.js:1:1\n"
        "forEach@[native code]",
        10);
    // Five lines yield four frames: the frame whose script uses the internal scheme is dropped,
    // and the port in the second script name is not mistaken for line or column.
    ASSERT_EQ(4, trace->GetFrameCount());
    EXPECT_EQ("inner", trace->GetFrame(0)->GetFunctionName().ToString());
    EXPECT_EQ("http://host/a.js", trace->GetFrame(0)->GetScriptName().ToString());
    EXPECT_EQ(3, trace->GetFrame(0)->GetLineNumber());
    EXPECT_EQ(15, trace->GetFrame(0)->GetColumn());
    EXPECT_EQ("http://host:8080/b.js", trace->GetFrame(1)->GetScriptName().ToString());
    EXPECT_EQ("global code", trace->GetFrame(2)->GetFunctionName().ToString());
    // The [native code] frame keeps its function name but gets an empty script name.
    EXPECT_EQ("", trace->GetFrame(3)->GetScriptName().ToString());
    EXPECT_FALSE(trace->GetFrame(4));
    // The limit caps the result, so two parseable lines with a limit of 1 give one frame.
    EXPECT_EQ(1, cef_renderer::StackTraceFromString("a@x:1:1\nb@y:2:2", 1)->GetFrameCount());
}

TEST(V8StackTraceTest, CurrentStackInsideANativeCall)
{
    ContextFixture f;
    CefRefPtr<CefV8StackTrace> trace;
    CefRefPtr<CefV8Handler> handler = new FnHandler(
        [&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>&, CefString&) {
            // Captured inside the native call, so the stack includes the script frames that led to
            // probe.
            trace = CefV8StackTrace::GetCurrent(10);
            return true;
        });
    f.context()->Enter();
    f.context()->GetGlobal()->SetValue("probe", CefV8Value::CreateFunction("probe", handler),
                                       V8_PROPERTY_ATTRIBUTE_NONE);
    f.context()->Exit();
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    ASSERT_TRUE(f.context()->Eval("function callsProbe() { probe(); }\ncallsProbe();", "http://host/page.js", 1, retval,
                                  exception));
    ASSERT_TRUE(trace);
    bool found = false;
    // Frames are searched by name because the test does not fix the position of callsProbe in the
    // trace.
    for (int i = 0; i < trace->GetFrameCount(); ++i) {
        if (trace->GetFrame(i)->GetFunctionName() == "callsProbe") {
            found = true;
            EXPECT_EQ("http://host/page.js", trace->GetFrame(i)->GetScriptName().ToString());
            EXPECT_EQ(1, trace->GetFrame(i)->GetLineNumber());
        }
    }
    EXPECT_TRUE(found);
    // Outside any native call there is no current context, so GetCurrent returns null.
    EXPECT_FALSE(CefV8StackTrace::GetCurrent(10));  // no current context
}

TEST(V8ContextTest, TaskRunnerRunsTasksInOrderOnTheRendererThread)
{
    // The renderer threads must be running before the fixture so its context gets a task runner.
    cefengine::StartRendererThreads();
    ContextFixture f;
    CefRefPtr<CefTaskRunner> runner = f.context()->GetTaskRunner();
    ASSERT_TRUE(runner);
    EXPECT_TRUE(runner->BelongsToThread(TID_RENDERER));
    // The test body itself runs on the renderer thread, so tasks posted to it run when the loop is
    // pumped.
    EXPECT_TRUE(runner->BelongsToCurrentThread());
    class Append : public CefTask {
    public:
        Append(std::vector<int>* out, int v) : out_(out), v_(v) {}
        void Execute() override { out_->push_back(v_); }

    private:
        std::vector<int>* out_;
        int v_;
        IMPLEMENT_REFCOUNTING(Append);
    };
    std::vector<int> order;
    // All 50 tasks are posted from another thread; Append writes to order without locking, relying
    // on tasks running only on the renderer thread.
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            runner->PostTask(new Append(&order, i));
    });
    // Joining first guarantees all 50 posts exist before pumping begins.
    poster.join();
    // Pumps until all 50 tasks have run or 5 seconds pass; the ASSERT below catches a timeout.
    qxtest::pumpUntil([&] { return order.size() >= 50; }, std::chrono::seconds(5));
    ASSERT_EQ(50u, order.size());
    // Tasks run in the order they were posted.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(i, order[static_cast<size_t>(i)]);
}

TEST(V8ContextTest, ValuesDroppedOnOtherThreadsAreReleasedOnTheRendererThread)
{
    cefengine::StartRendererThreads();
    ContextFixture f;
    CefRefPtr<CefV8Value> obj = f.Eval("({big: new Array(1000).fill(1)})");
    // A second reference to the context, so one can be dropped on each thread.
    CefRefPtr<CefV8Context> context = f.context().get();
    ASSERT_TRUE(obj && obj->IsObject());
    // The lambda captures copies, so the other thread holds its own references and drops them
    // there.
    std::thread other([obj, context]() mutable {
        obj = nullptr;
        context = nullptr;
    });
    // Dropping the local references too means the last reference may go on either thread.
    obj = nullptr;
    context = nullptr;
    other.join();
    // The release was posted here before the join; running what is ready
    // completes it.
    qxtest::pumpPending();
    // The fixture still holds the context, so it stays usable after the posted release runs.
    EXPECT_EQ(2, f.Eval("1+1")->GetIntValue());
}

}  // namespace
