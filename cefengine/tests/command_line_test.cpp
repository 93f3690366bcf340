/*
 * Tests parsing of program name, switches and arguments by CefCommandLine from argv and from a
 * quoted string, and that GetArgv output parses back to the same switches and arguments. Also
 * covers appending, string output, Copy versus Reset, and that edits to the global command line
 * are ignored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/cef_command_line.h"

namespace {

// One table row: the argv to parse, the switches (name, value) it must yield, checked by count and
// lookup, and the plain arguments, checked in order.
struct ParseCase {
    std::vector<const char*> argv;
    std::vector<std::pair<std::string, std::string>> switches;
    std::vector<std::string> arguments;
};

TEST(CommandLine, ParsesSwitchesAndArguments)
{
    // Only the first "=" splits, so "--a=b=c" gives a="b=c". A repeated switch keeps its last
    // value ("--k=1 --k=2" gives k=2). After "--" every word is an argument. "-" and "--=v" are
    // arguments too.
    const ParseCase cases[] = {
        {{"prog"}, {}, {}},
        {{"prog", "--url=http://a/b?c=d"}, {{"url", "http://a/b?c=d"}}, {}},
        {{"prog", "--visible"}, {{"visible", ""}}, {}},
        {{"prog", "-single=x", "file"}, {{"single", "x"}}, {"file"}},
        {{"prog", "--title=", "--a=b=c"}, {{"title", ""}, {"a", "b=c"}}, {}},
        {{"prog", "x", "--late", "y"}, {{"late", ""}}, {"x", "y"}},
        {{"prog", "--", "--not-a-switch", "-x"}, {}, {"--not-a-switch", "-x"}},
        {{"prog", "-", "--=v"}, {}, {"-", "--=v"}},
        {{"prog", "--k=1", "--k=2"}, {{"k", "2"}}, {}},
    };
    for (const auto& c : cases) {
        CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
        cl->InitFromArgv(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ("prog", cl->GetProgram().ToString());
        CefCommandLine::SwitchMap sw;
        cl->GetSwitches(sw);
        // Streams the argv length to show which case failed.
        EXPECT_EQ(c.switches.size(), sw.size()) << c.argv.size();
        for (const auto& s : c.switches) {
            EXPECT_TRUE(cl->HasSwitch(s.first)) << s.first;
            EXPECT_EQ(s.second, cl->GetSwitchValue(s.first).ToString()) << s.first;
        }
        CefCommandLine::ArgumentList args;
        cl->GetArguments(args);
        // ASSERT rather than EXPECT, so the indexing below never runs past args.
        ASSERT_EQ(c.arguments.size(), args.size());
        for (size_t i = 0; i < args.size(); ++i)
            EXPECT_EQ(c.arguments[i], args[i].ToString());
        // GetArgv parses back to the same command line.
        std::vector<CefString> argv;
        cl->GetArgv(argv);
        std::vector<std::string> strs;
        for (auto& a : argv)
            strs.push_back(a.ToString());
        // ptrs points into strs, which is fully built first and outlives InitFromArgv.
        std::vector<const char*> ptrs;
        for (auto& s : strs)
            ptrs.push_back(s.c_str());
        CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
        again->InitFromArgv(static_cast<int>(ptrs.size()), ptrs.data());
        CefCommandLine::SwitchMap sw2;
        again->GetSwitches(sw2);
        EXPECT_EQ(sw, sw2);
        CefCommandLine::ArgumentList args2;
        again->GetArguments(args2);
        EXPECT_EQ(args, args2);
    }
}

TEST(CommandLine, AppendAndString)
{
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->InitFromString("prog --a=1 'two words' \"--b=x y\"");
    EXPECT_EQ("1", cl->GetSwitchValue("a").ToString());
    EXPECT_EQ("x y", cl->GetSwitchValue("b").ToString());
    cl->AppendSwitch("disable-gpu-shader-disk-cache");
    cl->AppendSwitchWithValue("cache-path", "/tmp/c");
    cl->AppendArgument("last");
    EXPECT_TRUE(cl->HasSwitch("disable-gpu-shader-disk-cache"));
    // Switches print before arguments whatever order they were added in, and the value "x y"
    // prints without quotes.
    EXPECT_EQ("prog --a=1 --b=x y --disable-gpu-shader-disk-cache --cache-path=/tmp/c two words last",
              cl->GetCommandLineString().ToString());
    EXPECT_FALSE(cl->HasSwitch("A"));  // names are case-sensitive
    CefRefPtr<CefCommandLine> copy = cl->Copy();
    // Reset clears only cl; the earlier Copy must keep its switches.
    cl->Reset();
    EXPECT_FALSE(cl->HasSwitches());
    EXPECT_TRUE(copy->HasSwitch("cache-path"));
}

TEST(CommandLine, GlobalIsReadOnly)
{
    CefRefPtr<CefCommandLine> g = CefCommandLine::GetGlobalCommandLine();
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->IsReadOnly());
    // The append is ignored, so the switch stays absent.
    g->AppendSwitch("zzz");
    EXPECT_FALSE(g->HasSwitch("zzz"));
}

}  // namespace
