/*
 * Checks the start-up option parsers against tables of input text: parsePosition yields a
 * WindowRect or fills an error naming --position, parseVisible yields an optional bool, and
 * parseProcessId yields an optional 64-bit id, with nullopt for text they reject.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup_options.h"

namespace {

using browserapp::parsePosition;
using browserapp::parseProcessId;
using browserapp::parseVisible;
using browserapp::WindowRect;

TEST(StartupOptions, PositionTable)
{
    struct Case {
        std::string text;
        bool ok;
        WindowRect rect;
    };
    // Commas, spaces and tabs separate numbers in any mix and count, leading or trailing included;
    // missing numbers are 0 and empty text gives all zeros; each number must fit an int, so
    // 2147483648 fails, and a fifth number, units, hex, a lone sign or a decimal also fail.
    const std::vector<Case> cases = {
        {"5 6 700 500", true, {5, 6, 700, 500}},
        {"5,6,700,500", true, {5, 6, 700, 500}},
        {"5, 6, 700, 500", true, {5, 6, 700, 500}},
        {",,5,,6  700\t500,", true, {5, 6, 700, 500}},
        {"10,20", true, {10, 20, 0, 0}},
        {"", true, {0, 0, 0, 0}},
        {"-1920,+40,800,600", true, {-1920, 40, 800, 600}},
        {"2147483647,-2147483648,1,1", true, {2147483647, -2147483648, 1, 1}},
        {"2147483648,0,1,1", false, {}},
        {"1,2,3,4,5", false, {}},
        {"10px,20", false, {}},
        {"0x10", false, {}},
        {"+", false, {}},
        {"1.5", false, {}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto got = parsePosition(c.text, &error);
        ASSERT_EQ(got.has_value(), c.ok) << "\"" << c.text << "\"";
        if (c.ok) {
            EXPECT_TRUE(*got == c.rect) << "\"" << c.text << "\"";
        } else {
            EXPECT_NE(error.find("--position"), std::string::npos) << error;
        }
    }
}

TEST(StartupOptions, VisibleTable)
{
    struct Case {
        std::string text;
        std::optional<bool> expected;
    };
    // Only 0 or 1 is accepted, with an optional plus and leading zeros; "-0", a trailing space or
    // a word gives nullopt.
    const std::vector<Case> cases = {
        {"1", true},        {"0", false},        {"+1", true},         {"0001", true},         {"000", false},
        {"", std::nullopt}, {"2", std::nullopt}, {"-0", std::nullopt}, {"true", std::nullopt}, {"1 ", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(parseVisible(c.text, &error), c.expected) << "\"" << c.text << "\"";
    }
}

TEST(StartupOptions, ProcessIdTable)
{
    struct Case {
        std::string text;
        std::optional<std::int64_t> expected;
    };
    // Negative, non-digit and larger values give nullopt; the bound is 2147483647 although the
    // result type is 64-bit.
    const std::vector<Case> cases = {
        {"1234", 1234},
        {"+77", 77},
        {"2147483647", 2147483647},
        {"0", 0},
        {"+0", 0},
        {"000", 0},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {"12ab", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(parseProcessId(c.text, &error), c.expected) << "\"" << c.text << "\"";
    }
}

}  // namespace
