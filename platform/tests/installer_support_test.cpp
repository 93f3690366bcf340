#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/locale/system_locale.h"
#include "install/platformutil/RuntimeUtility.h"

using foundation::locale::system_locale;
using install::platformutil::RuntimeUtility;

TEST(RuntimeUtility, SplitsOptionsAndPositionalArguments)
{
    const char* argv[] = {"setup", "--mode=silent", "-v", "file.txt", "--root=/a=b", "--", "--not-an-option", "-"};
    const auto parsed = RuntimeUtility::parseCommandLineArguments(8, argv);
    EXPECT_EQ(parsed.program, "setup");
    EXPECT_EQ(parsed.options.size(), 3u);
    EXPECT_EQ(parsed.options.at("mode"), "silent");
    EXPECT_EQ(parsed.options.at("v"), "");
    EXPECT_EQ(parsed.options.at("root"), "/a=b");
    EXPECT_EQ(parsed.positional, (std::vector<std::string>{"file.txt", "--not-an-option", "-"}));
}

TEST(RuntimeUtility, NoArgumentsAndNullEntries)
{
    EXPECT_TRUE(RuntimeUtility::parseCommandLineArguments(0, nullptr).options.empty());
    const char* argv[] = {"p", nullptr, "--=x"};
    const auto parsed = RuntimeUtility::parseCommandLineArguments(3, argv);
    EXPECT_TRUE(parsed.options.empty());
    EXPECT_EQ(parsed.positional, std::vector<std::string>{"--=x"});
}

TEST(SystemLocale, ParsesPosixNames)
{
    struct Case {
        const char* name;
        const char* language;
        const char* region;
    };
    for (const Case& c :
         {Case{"ja_JP.UTF-8", "ja", "JP"}, Case{"de_CH@euro", "de", "CH"}, Case{"fr", "fr", ""}, Case{"C", "en", "US"},
          Case{"POSIX", "en", "US"}, Case{"", "en", "US"}, Case{"C.UTF-8", "en", "US"}}) {
        const auto locale = system_locale::from_name(c.name);
        EXPECT_EQ(locale.language(), c.language) << c.name;
        EXPECT_EQ(locale.region(), c.region) << c.name;
    }
}

TEST(SystemLocale, MessagesCategoryFollowsTheEnvironment)
{
    ::unsetenv("LC_ALL");
    ::setenv("LC_MESSAGES", "ko_KR.UTF-8", 1);
    ::setenv("LANG", "en_GB.UTF-8", 1);
    EXPECT_EQ(system_locale::get_locale(1).language(), "ko");
    EXPECT_EQ(system_locale::get_locale(0).language(), "en");
    ::setenv("LC_ALL", "ja_JP", 1);
    EXPECT_EQ(system_locale::get_locale(1).region(), "JP");
}
