/*
 * Tests i18n::to_string, to_ustring and to_wstring, which convert among UTF-8 std::string, UTF-16
 * std::u16string and std::wstring. By default ill-formed input is replaced with U+FFFD. With
 * on_invalid::fail the call throws conversion_error instead, and its offset() is the position of
 * the first bad unit in the input. The tests also cover the strict and lenient file-name converter
 * from fl::filesystem, and the pointer overloads given null.
 */
#include "foundation/i18n/unicode.h"

#include <gtest/gtest.h>

#include "foundation/fl.h"

namespace i18n = foundation::i18n;

namespace {

struct Utf16Case {
    std::u16string utf16;
    std::string utf8;
};

class Utf16RoundTrip : public ::testing::TestWithParam<Utf16Case> {};

// Well-formed rows must give the same result in both modes, so fail mode must not throw when the
// input has no error.
TEST_P(Utf16RoundTrip, BothDirections)
{
    const auto& c = GetParam();
    EXPECT_EQ(i18n::to_string(c.utf16), c.utf8);
    EXPECT_EQ(i18n::to_ustring(c.utf8), c.utf16);
    EXPECT_EQ(i18n::to_string(c.utf16, i18n::on_invalid::fail), c.utf8);
    EXPECT_EQ(i18n::to_ustring(c.utf8, i18n::on_invalid::fail), c.utf16);
}

// The rows sit on UTF-8 length boundaries: U+07FF is the last two-byte and U+0800 the first
// three-byte code point, U+FFFF the last three-byte one, and U+1F600 and U+10FFFF need four bytes
// and a surrogate pair. The "a\0b" rows are built with an explicit length of 3 so that the NUL is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16RoundTrip,
    ::testing::Values(Utf16Case{u"", ""}, Utf16Case{u"local://path=%2Ftmp", "local://path=%2Ftmp"},
                      Utf16Case{std::u16string(u"a\0b", 3), std::string("a\0b", 3)}, Utf16Case{u"\u00e9", "\xc3\xa9"},
                      Utf16Case{u"\u07ff\u0800", "\xdf\xbf\xe0\xa0\x80"}, Utf16Case{u"\uffff", "\xef\xbf\xbf"},
                      Utf16Case{u"\U0001F600", "\xf0\x9f\x98\x80"}, Utf16Case{u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
                      Utf16Case{u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"}));

struct BadUtf16Case {
    std::u16string utf16;
    std::string replaced;
    std::size_t offset;
};

class BadUtf16 : public ::testing::TestWithParam<BadUtf16Case> {};

TEST_P(BadUtf16, ReplacedOrRejected)
{
    const auto& c = GetParam();
    EXPECT_EQ(i18n::to_string(c.utf16), c.replaced);
    // If fail mode returns instead of throwing, ADD_FAILURE records it. Any exception of another
    // type escapes the try and fails the test.
    try {
        i18n::to_string(c.utf16, i18n::on_invalid::fail);
        ADD_FAILURE() << "no error";
    } catch (const i18n::conversion_error& e) {
        EXPECT_EQ(e.offset(), c.offset);
    }
}

const std::string kFffd = "\xef\xbf\xbd";

INSTANTIATE_TEST_SUITE_P(
    Table, BadUtf16,
    ::testing::Values(BadUtf16Case{std::u16string(1, char16_t(0xD800)), kFffd, 0},
                      BadUtf16Case{std::u16string{u'a', char16_t(0xDC00), u'b'}, "a" + kFffd + "b", 1},
                      BadUtf16Case{std::u16string{char16_t(0xD800), u'x'}, kFffd + "x", 0},
                      BadUtf16Case{std::u16string{char16_t(0xDBFF), char16_t(0xDBFF), char16_t(0xDFFF)},
                                   kFffd + "\xf4\x8f\xbf\xbf", 0}));

struct BadUtf8Case {
    std::string utf8;
    std::u16string replaced;
    std::size_t offset;
};

class BadUtf8 : public ::testing::TestWithParam<BadUtf8Case> {};

TEST_P(BadUtf8, ReplacedPerMaximalSubpartOrRejected)
{
    const auto& c = GetParam();
    EXPECT_EQ(i18n::to_ustring(c.utf8), c.replaced);
    try {
        i18n::to_ustring(c.utf8, i18n::on_invalid::fail);
        ADD_FAILURE() << "no error";
    } catch (const i18n::conversion_error& e) {
        EXPECT_EQ(e.offset(), c.offset);
    }
}

// "\xf0\x9f\x98" is a valid start of a four-byte sequence cut off at the end, so it is one subpart
// and gives one U+FFFD. "\xf4\x90\x80\x80" is replaced byte by byte because \x90 after \xF4 would
// pass U+10FFFF. The offset is the first invalid byte: 1 in "a\xc3" and 2 in "ok\xff".
INSTANTIATE_TEST_SUITE_P(
    Table, BadUtf8,
    ::testing::Values(BadUtf8Case{"\x80", u"\ufffd", 0},                                // stray continuation
                      BadUtf8Case{"a\xc3", u"a\ufffd", 1},                              // truncated at the end
                      BadUtf8Case{"\xc0\xaf", u"\ufffd\ufffd", 0},                      // overlong lead
                      BadUtf8Case{"\xe0\x80\x80", u"\ufffd\ufffd\ufffd", 0},            // overlong 3-byte
                      BadUtf8Case{"\xed\xa0\x80", u"\ufffd\ufffd\ufffd", 0},            // encoded surrogate
                      BadUtf8Case{"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd", 0},  // > U+10FFFF
                      BadUtf8Case{"\xf0\x9f\x98", u"\ufffd", 0},                        // one subpart
                      BadUtf8Case{"\xf0\x9f\x98x", u"\ufffdx", 0}, BadUtf8Case{"ok\xff", u"ok\ufffd", 2}));

TEST(Wide, RoundTripAndInvalidCodePoints)
{
    EXPECT_EQ(i18n::to_string(std::wstring(L"\u00e9\U0001F600")), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(i18n::to_wstring("\xc3\xa9\xf0\x9f\x98\x80"), std::wstring(L"\u00e9\U0001F600"));
    // 0x110000 lies past U+10FFFF and 0xD800 is a lone surrogate, so each becomes one U+FFFD,
    // while 'z' is kept.
    const std::wstring bad{wchar_t(0x110000), wchar_t(0xD800), L'z'};
    EXPECT_EQ(i18n::to_string(bad), kFffd + kFffd + "z");
    EXPECT_THROW(i18n::to_string(bad, i18n::on_invalid::fail), i18n::conversion_error);
    EXPECT_EQ(i18n::to_wstring("\xff"), std::wstring(L"\ufffd"));
}

TEST(Narrow, StrictFileNameConversionRejectsLoneSurrogates)
{
    const std::u16string good = u"/tmp/caf\u00e9.pem";
    // The argument selects the strict converter: with true, a lone surrogate throws
    // conversion_error; with false, it becomes U+FFFD. A well-formed name comes out as UTF-8.
    EXPECT_EQ(fl::filesystem::codecvt_ustring_to_narrow_string(true)(good), "/tmp/caf\xc3\xa9.pem");
    const std::u16string bad{u'/', char16_t(0xDC01)};
    EXPECT_THROW(fl::filesystem::codecvt_ustring_to_narrow_string(true)(bad), i18n::conversion_error);
    EXPECT_EQ(fl::filesystem::codecvt_ustring_to_narrow_string(false)(bad), "/" + kFffd);
}

TEST(Overloads, NullPointersAreEmpty)
{
    // The casts select the pointer overloads, and a null pointer gives an empty string.
    EXPECT_EQ(i18n::to_string(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(i18n::to_ustring(static_cast<const char*>(nullptr)), u"");
}

}  // namespace
