/*
 * Unit tests for the engine's base layer: reference counting through CefRefPtr and scoped_refptr,
 * CefString conversion between UTF-8, UTF-16 and wide strings, CefTime conversion, base::Bind
 * callbacks, and fatal logging. The Counted helper increments a counter owned by the test in its
 * destructor. A test can therefore read that integer to see exactly when the last reference went
 * away: 0 while any reference lives, 1 afterwards. The death test passes its log file name to its
 * child process through an environment variable and removes the variable when it finishes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"
#include "src/common/logging_config.h"

namespace {

// Reference-counted probe. Its destructor increments the integer the test passed in, so the test's
// counter stays at 0 while any reference lives and becomes 1 once the last reference is released.
class Counted : public CefBaseRefCounted {
public:
    explicit Counted(int* deleted) : deleted_(deleted) {}
    ~Counted() override { ++*deleted_; }
    int Twice(int v) const { return 2 * v; }

private:
    // Not owned. Every test points it at a local of the test body, and each object dies while that
    // local is still in scope.
    int* deleted_;
    IMPLEMENT_REFCOUNTING(Counted);
};

TEST(RefCounting, LastReleaseDeletesAndCopiesShareOwnership)
{
    int deleted = 0;
    {
        CefRefPtr<Counted> a = new Counted(&deleted);
        EXPECT_TRUE(a->HasOneRef());
        {
            // A copy adds a reference, so HasOneRef stays false until b, s and back leave the
            // inner scope.
            CefRefPtr<Counted> b = a;
            EXPECT_FALSE(a->HasOneRef());
            scoped_refptr<Counted> s = b;  // CefRefPtr to scoped_refptr
            CefRefPtr<Counted> back = s;   // and back
            // Converting to scoped_refptr and back keeps the same object rather than making a new
            // one. Four references exist here (a, b, s, back), and only a's remains once the scope
            // closes.
            EXPECT_EQ(back.get(), a.get());
        }
        EXPECT_TRUE(a->HasOneRef());
        EXPECT_EQ(0, deleted);
    }
    EXPECT_EQ(1, deleted);
}

TEST(RefCounting, MoveTransfersWithoutExtraReference)
{
    int deleted = 0;
    CefRefPtr<Counted> a = new Counted(&deleted);
    CefRefPtr<Counted> b = std::move(a);
    EXPECT_EQ(nullptr, a.get());  // NOLINT(bugprone-use-after-move): the move must leave it empty
    EXPECT_TRUE(b->HasOneRef());
    // Assigning null releases the only reference, so the destructor runs here and not at the end
    // of the test.
    b = nullptr;
    EXPECT_EQ(1, deleted);
}

TEST(RefCounting, SelfAssignmentKeepsObject)
{
    int deleted = 0;
    CefRefPtr<Counted> a = new Counted(&deleted);
    CefRefPtr<Counted>& alias = a;
    // Self-assignment, both through an alias and through the raw pointer, must not release before
    // it adds. If it did, the count would reach zero and the object would be deleted.
    a = alias;
    a = a.get();
    EXPECT_EQ(0, deleted);
    EXPECT_TRUE(a->HasOneRef());
}

TEST(CefStringTest, ConvertsBetweenEncodings)
{
    const std::string utf8 = "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80";  // grüß + emoji
    CefString s(utf8);
    EXPECT_EQ(utf8, s.ToString());
    EXPECT_EQ(7u, s.length());  // the emoji takes two UTF-16 units
    EXPECT_EQ(std::wstring(L"gr\u00fc\u00df \U0001F600"), s.ToWString());
    CefString w(std::wstring(L"gr\u00fc\u00df \U0001F600"));
    // Strings built from wide and from UTF-16 literals compare equal to the one built from UTF-8,
    // so all three encodings hold the same content.
    EXPECT_EQ(s, w);
    CefString u(u"gr\u00fc\u00df \U0001F600");
    EXPECT_EQ(s, u);
    // The implicit conversion yields the UTF-8 form.
    std::string implicit = s;
    EXPECT_EQ(utf8, implicit);
}

TEST(CefStringTest, InvalidUtf8BecomesReplacementCharacter)
{
    CefString s(
        std::string("a\xFF"
                    "b"));
    // The invalid byte becomes a single U+FFFD, and the valid characters on either side are kept,
    // so the result has three units.
    EXPECT_EQ(u"a\uFFFDb", s.ToString16());
}

TEST(CefStringTest, EmbeddedNulSurvivesBothWays)
{
    // The length is given explicitly; built from the literal alone, the string would stop at the
    // NUL and keep only "a".
    const std::string text("a\0b", 3);
    CefString s(text);
    EXPECT_EQ(std::u16string(u"a\0b", 3), s.ToString16());
    EXPECT_EQ(text, s.ToString());
}

TEST(CefStringTest, ComparisonsAndEmpty)
{
    CefString a("abc"), b("abd"), e;
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(0u, e.length());
    EXPECT_STREQ("", e.ToString().c_str());
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE(a != std::string("abd"));
    // Even an empty string gives a readable buffer from c_str(), whose first unit is the
    // terminator.
    EXPECT_EQ(u'\0', e.c_str()[0]);
}

TEST(CefStringTest, AttachedStringWritesThroughToStructure)
{
    CefSettings settings;
    // A CefString built on a structure's field writes into that field rather than into storage of
    // its own.
    CefString(&settings.locale) = "pt-PT";
    CefString(&settings.cache_path) = std::string("/tmp/x");
    EXPECT_EQ("pt-PT", CefString(&settings.locale).ToString());
    CefSettings copy = settings;  // deep copy
    CefString(&settings.locale) = "de";
    // The copy still reads pt-PT after the original changed to de, so copying the settings
    // duplicated the string data rather than sharing it.
    EXPECT_EQ("pt-PT", CefString(&copy.locale).ToString());
    EXPECT_EQ("/tmp/x", CefString(&copy.cache_path).ToString());
    // The default constructor fills size with the size of the C structure.
    EXPECT_EQ(sizeof(cef_settings_t), settings.size);
}

TEST(CefTimeTest, DoubleAndTimeTRoundTrip)
{
    CefTime t;
    // The quarter second past the whole second shows up as 250 in millisecond, and converting back
    // gives the same double.
    t.SetDoubleT(1700000000.25);
    EXPECT_EQ(2023, t.year);
    EXPECT_EQ(250, t.millisecond);
    EXPECT_DOUBLE_EQ(1700000000.25, t.GetDoubleT());
    CefTime zero;
    // A default CefTime converts to 0.
    EXPECT_EQ(0, zero.GetDoubleT());
    CefTime later;
    later.SetDoubleT(1700000001.0);
    // Delta is in milliseconds: 1700000001.0 - 1700000000.25 = 0.75 s, which gives 750.
    EXPECT_EQ(750, later.Delta(t));
}

int Add(int a, int b)
{
    return a + b;
}

TEST(BindTest, BindsLeadingArgumentsAndMethods)
{
    // Bind fixes the leading argument, so Run(3) calls Add(5, 3) and returns 8.
    base::Callback<int(int)> add5 = base::Bind(&Add, 5);
    EXPECT_EQ(8, add5.Run(3));
    int deleted = 0;
    base::Callback<int()> c;
    {
        CefRefPtr<Counted> obj = new Counted(&deleted);
        c = base::Bind(&Counted::Twice, obj.get(), 21);
    }
    // The bound reference-counted receiver is kept alive by the callback.
    EXPECT_EQ(0, deleted);
    EXPECT_EQ(42, c.Run());
    // Reset drops the callback's reference, which is the last one left, so the object is deleted
    // here.
    c.Reset();
    EXPECT_EQ(1, deleted);
    EXPECT_TRUE(c.is_null());
}

TEST(BindTest, UnretainedDoesNotKeepAlive)
{
    int deleted = 0;
    Counted* raw = new Counted(&deleted);
    // holder owns the only counted reference. Unretained passes raw to the bound function without
    // adding one.
    CefRefPtr<Counted> holder = raw;
    base::Closure closure = base::Bind([](Counted* p) { EXPECT_NE(nullptr, p); }, base::Unretained(raw));
    // With holder's single reference, HasOneRef is true, so this check fails only if binding added
    // a reference.
    EXPECT_FALSE(raw->HasAtLeastOneRef() && !raw->HasOneRef());
    closure.Run();
    // Dropping holder deletes the object even though closure still exists, because the closure
    // held no reference to it.
    holder = nullptr;
    EXPECT_EQ(1, deleted);
}

// A fatal message aborts the process; with a log file set it must still reach
// standard error, or the run ends with no word of why.
TEST(LoggingDeathTest, AFatalMessageReachesStandardErrorAlsoWithALogFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again with a pid of its own; the
    // name travels in the environment so the parent removes the child's file.
    const char* const kFileVariable = "CEFENGINE_FATAL_TEST_LOG";
    const char* inherited = std::getenv(kFileVariable);
    const std::string file = inherited != nullptr
                                 ? std::string(inherited)
                                 : testing::TempDir() + "cefengine_fatal_" + std::to_string(::getpid()) + ".log";
    ::setenv(kFileVariable, file.c_str(), 1);
    // The block must end the process, and its standard error must match the message, even though
    // ConfigureLogging sent the log to the file.
    EXPECT_DEATH(
        {
            cefengine::ConfigureLogging(file, LOGSEVERITY_INFO);
            LOG(FATAL) << "the reason for stopping";
        },
        "the reason for stopping");
    ::unlink(file.c_str());
    ::unsetenv(kFileVariable);
}

}  // namespace
