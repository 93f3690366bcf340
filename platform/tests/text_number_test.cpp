/*
 * Tests text::parse_integer and parse_integer_allowing_plus with tables of inputs. A parse gives a
 * value only when the whole view is digits in the given base, the result fits the target type, and
 * there is at most a leading minus (or, in the allowing variant, one plus or one minus). Anything
 * else gives an empty optional, including overflow, blanks and prefixes. The parameterised suite
 * covers int; separate tests cover unsigned widths, other bases, sub-views and the plus sign.
 */
#include "foundation/text/number.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace text = foundation::text;

namespace {

// One row of the int table: the input and the expected result, where nullopt means the text must
// be rejected.
struct IntCase {
    const char* text;
    std::optional<int> value;
};

class ParseInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseInt, WholeTextOrNothing)
{
    // The streamed text is printed only on failure, quoted so that a leading or trailing space in
    // the failing row stays visible.
    EXPECT_EQ(text::parse_integer<int>(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// "2147483647" and "-2147483648" are the int limits, so one step past either must fail rather than
// wrap. "007" shows that leading zeros are accepted, while "0x10" shows that no base prefix is
// recognised.
INSTANTIATE_TEST_SUITE_P(Table, ParseInt,
                         ::testing::Values(IntCase{"0", 0}, IntCase{"42", 42}, IntCase{"007", 7}, IntCase{"-17", -17},
                                           IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", INT32_MIN},
                                           // overflow
                                           IntCase{"2147483648", std::nullopt}, IntCase{"-2147483649", std::nullopt},
                                           IntCase{"99999999999999999999", std::nullopt},
                                           // empty and malformed
                                           IntCase{"", std::nullopt}, IntCase{"-", std::nullopt},
                                           IntCase{"+5", std::nullopt}, IntCase{" 5", std::nullopt},
                                           IntCase{"5 ", std::nullopt}, IntCase{"12abc", std::nullopt},
                                           IntCase{"0x10", std::nullopt}, IntCase{"1.5", std::nullopt},
                                           IntCase{"--1", std::nullopt}, IntCase{"abc", std::nullopt}));

TEST(ParseInteger, UnsignedTypesRejectSignsAndKeepTheirRange)
{
    EXPECT_EQ(text::parse_integer<std::uint16_t>("65535"), 65535);
    EXPECT_EQ(text::parse_integer<std::uint16_t>("65536"), std::nullopt);
    // An unsigned target rejects the minus sign, so "-1" gives nothing rather than the type's
    // maximum.
    EXPECT_EQ(text::parse_integer<unsigned>("-1"), std::nullopt);
    EXPECT_EQ(text::parse_integer<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(text::parse_integer<std::uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(ParseInteger, OtherBasesAndUnterminatedViews)
{
    EXPECT_EQ(text::parse_integer<std::uint32_t>("ff", 16), 0xffu);
    EXPECT_EQ(text::parse_integer<std::uint32_t>("FFFFFFFF", 16), 0xffffffffu);
    // In base 8, "17" is 1*8 + 7 = 15, and the digit 8 is outside the base, so "8" fails.
    EXPECT_EQ(text::parse_integer<std::uint32_t>("17", 8), 15u);
    EXPECT_EQ(text::parse_integer<std::uint32_t>("8", 8), std::nullopt);
    // Only the view counts, not what follows it in memory.
    const std::string_view digits = std::string_view("12345").substr(1, 2);
    // substr(1, 2) of "12345" starts at '2' and takes two characters, so the expected result is 23
    // and not 2345.
    EXPECT_EQ(text::parse_integer<int>(digits), 23);
}

TEST(ParseInteger, OnePlusSignWhereAllowed)
{
    // The loop below checks that a lone sign, doubled or mixed signs, a space after the sign,
    // trailing letters and empty text are all still rejected.
    EXPECT_EQ(text::parse_integer_allowing_plus<int>("+77"), 77);
    EXPECT_EQ(text::parse_integer_allowing_plus<int>("-77"), -77);
    // A plus sign is accepted for an unsigned target: "+0" gives 0.
    EXPECT_EQ(text::parse_integer_allowing_plus<unsigned>("+0"), 0u);
    for (const char* bad : {"+", "++1", "+-1", "-+1", "+ 1", "+1x", ""})
        EXPECT_EQ(text::parse_integer_allowing_plus<int>(bad), std::nullopt) << bad;
}

}  // namespace
