/*
 * Tests the text conversions among UTF-8, UTF-16 and wide strings, and the first_invalid_*
 * scanners. Well-formed input must convert unchanged in all six directions, and every scanner must
 * report npos for it. In ill-formed input, each bad unit or maximal ill-formed subpart must become
 * U+FFFD while valid neighbours, embedded NULs included, are kept, and the scanner must give the
 * offset of the first bad unit. Each table row carries a name that nameOf hands gtest as the test
 * suffix.
 */
#include "foundation/text/utf.h"

#include <gtest/gtest.h>

namespace text = foundation::text;

namespace {

using namespace std::string_literals;

// Uses the row's own name as the suffix of the test's name, so names must be unique within a table
// and made only of characters gtest accepts in test names.
template <class Case>
std::string nameOf(const ::testing::TestParamInfo<Case>& test)
{
    return test.param.name;
}

// Well-formed text converts both ways between all three forms unchanged.
struct WellFormed {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    std::wstring wide;
};

class WellFormedText : public ::testing::TestWithParam<WellFormed> {};

TEST_P(WellFormedText, RoundTripsBetweenAllForms)
{
    const auto& c = GetParam();
    EXPECT_EQ(text::utf8_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(text::utf16_to_utf8(c.utf16), c.utf8);
    EXPECT_EQ(text::utf8_to_wide(c.utf8), c.wide);
    EXPECT_EQ(text::wide_to_utf8(c.wide), c.utf8);
    EXPECT_EQ(text::wide_to_utf16(c.wide), c.utf16);
    EXPECT_EQ(text::utf16_to_wide(c.utf16), c.wide);
    // text::npos is the scanners' result when nothing is invalid; every well-formed row must give
    // it for all three forms.
    EXPECT_EQ(text::first_invalid_utf8(c.utf8), text::npos);
    EXPECT_EQ(text::first_invalid_utf16(c.utf16), text::npos);
    EXPECT_EQ(text::first_invalid_wide(c.wide), text::npos);
}

// The "s" literals keep embedded NULs that a plain literal would cut at the first NUL, so
// EmbeddedNul and OnlyNul check that conversion does not stop at U+0000. The Astral row reaches
// U+10FFFF, the last code point, through surrogate pairs and four-byte UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, WellFormedText,
    ::testing::Values(WellFormed{"Empty", "", u"", L""},
                      WellFormed{"Ascii", "file:///tmp/a b", u"file:///tmp/a b", L"file:///tmp/a b"},
                      WellFormed{"Bmp", "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xEF\xBF\xBF", u"gr\u00FC\u00DF \u65E5 \uFFFF",
                                 L"gr\u00FC\u00DF \u65E5 \uFFFF"},
                      WellFormed{"Astral", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", u"\U0001F600\U0010FFFF",
                                 L"\U0001F600\U0010FFFF"},
                      WellFormed{"EmbeddedNul", "a\0\xC3\xA9\0"s, u"a\0\u00E9\0"s, L"a\0\u00E9\0"s},
                      WellFormed{"OnlyNul", "\0"s, u"\0"s, L"\0"s}),
    nameOf<WellFormed>);

// Ill-formed UTF-8: one U+FFFD per maximal ill-formed subpart, the rest kept.
struct BadUtf8 {
    const char* name;
    std::string utf8;
    std::u16string replaced;
    // Offset of the first byte that belongs to an ill-formed sequence.
    std::size_t first_invalid;
};

class IllFormedUtf8 : public ::testing::TestWithParam<BadUtf8> {};

TEST_P(IllFormedUtf8, ReplacedNeverTruncated)
{
    const auto& c = GetParam();
    EXPECT_EQ(text::utf8_to_utf16(c.utf8), c.replaced);
    // The wide result is compared with utf16_to_wide of the expected UTF-16, so one expected
    // column covers both conversions; this leans on utf16_to_wide of well-formed text, which
    // WellFormedText checks.
    EXPECT_EQ(text::utf8_to_wide(c.utf8), text::utf16_to_wide(c.replaced));
    EXPECT_EQ(text::first_invalid_utf8(c.utf8), c.first_invalid);
}

// "\xE6\x97x" is a three-byte start cut short by 'x', so its two bytes form one subpart and give
// one U+FFFD. In "\xE0\x80\xAF", \x80 cannot follow \xE0 (the sequence would be overlong), so each
// byte is replaced alone, giving three. In ValidAfterInvalid, é takes bytes 0-1 and the cut \xC3
// at byte 2 is the first invalid offset.
INSTANTIATE_TEST_SUITE_P(
    Table, IllFormedUtf8,
    ::testing::Values(BadUtf8{"StrayContinuation", "a\x80z", u"a\uFFFDz", 1},
                      BadUtf8{"InvalidBytes", "\xFF\xFE", u"\uFFFD\uFFFD", 0},
                      BadUtf8{"LeadPastUnicode", "\xF5\x80", u"\uFFFD\uFFFD", 0},
                      BadUtf8{"TruncatedAtEnd", "ok\xF0\x9F\x98", u"ok\uFFFD", 2},
                      BadUtf8{"TruncatedBeforeAscii", "\xE6\x97x", u"\uFFFDx", 0},
                      BadUtf8{"TruncatedBeforeNul", "\xC3\0b"s, u"\uFFFD\0b"s, 0},
                      BadUtf8{"NulAfterInvalid", "\xFF\0"s, u"\uFFFD\0"s, 0},
                      BadUtf8{"OverlongTwoBytes", "\xC0\xAF", u"\uFFFD\uFFFD", 0},
                      BadUtf8{"OverlongThreeBytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", 0},
                      BadUtf8{"OverlongFourBytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
                      BadUtf8{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", 0},
                      BadUtf8{"PastU10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
                      BadUtf8{"ValidAfterInvalid", "\xC3\xA9\xC3(\xF0\x9F\x98\x80", u"\u00E9\uFFFD(\U0001F600", 2}),
    nameOf<BadUtf8>);

// Unpaired surrogates: each becomes one U+FFFD, neighbours are kept.
struct BadUtf16 {
    const char* name;
    std::u16string utf16;
    std::string replaced;
    std::size_t first_invalid;
};

class IllFormedUtf16 : public ::testing::TestWithParam<BadUtf16> {};

TEST_P(IllFormedUtf16, ReplacedNeverTruncated)
{
    const auto& c = GetParam();
    EXPECT_EQ(text::utf16_to_utf8(c.utf16), c.replaced);
    EXPECT_EQ(text::utf16_to_wide(c.utf16), text::utf8_to_wide(c.replaced));
    EXPECT_EQ(text::first_invalid_utf16(c.utf16), c.first_invalid);
}

// The UTF-8 encoding of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

// In HighThenPair the first high surrogate is followed by another high surrogate, so only it is
// replaced and the pair after it still decodes to U+1F600. PairThenLow mirrors this: the trailing
// low at offset 2 is the first invalid unit.
INSTANTIATE_TEST_SUITE_P(
    Table, IllFormedUtf16,
    ::testing::Values(BadUtf16{"LoneHighAtEnd", u"ab\xD83D"s, "ab" + kFffd, 2},
                      BadUtf16{"LoneHighBeforeText", u"\xD83Dx"s, kFffd + "x", 0},
                      BadUtf16{"LoneHighBeforeNul", u"\xD83D\0"s, kFffd + "\0"s, 0},
                      BadUtf16{"LoneLow", u"a\xDE00z"s, "a" + kFffd + "z", 1},
                      BadUtf16{"LowBeforeHigh", u"\xDE00\xD83D"s, kFffd + kFffd, 0},
                      BadUtf16{"HighThenPair", u"\xD83D\xD83D\xDE00"s, kFffd + "\xF0\x9F\x98\x80", 0},
                      BadUtf16{"PairThenLow", u"\xD83D\xDE00\xDE00"s, "\xF0\x9F\x98\x80" + kFffd, 2}),
    nameOf<BadUtf16>);

TEST(WideText, SurrogatesAndValuesPastUnicodeAreReplaced)
{
    // 0xD800 is a surrogate, 0x110000 lies past U+10FFFF, and wchar_t(-1) is out of range whether
    // wchar_t is signed or not. Each of the three becomes one U+FFFD.
    const std::wstring bad{L'a', wchar_t(0xD800), wchar_t(0x110000), wchar_t(-1), L'z'};
    EXPECT_EQ(text::wide_to_utf8(bad), "a" + kFffd + kFffd + kFffd + "z");
    EXPECT_EQ(text::wide_to_utf16(bad), u"a\uFFFD\uFFFD\uFFFDz");
    // Offset 1 is the 0xD800 right after 'a', the first bad unit.
    EXPECT_EQ(text::first_invalid_wide(bad), 1u);
}

}  // namespace
