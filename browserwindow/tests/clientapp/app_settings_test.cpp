/*
 * Checks the client app's settings code: how AppGetSettings fills a CefSettings locale, cache
 * path, log severity and log file from command-line switches and three environment variables, and
 * how the command line installed by AppInitCommandLine is kept. It also covers the resource and
 * locale folders found beside the executable, and the helpers that read symbolic links and append
 * a file's bytes. Each settings case sets its environment through ScopedEnvironment, installs a
 * fresh command line with initCommandLine, seeds the settings with caller values, then calls
 * AppGetSettings. Both the environment and the command line must be in place before that call,
 * because AppGetSettings reads them. File tests work on real files in a TempFolder or in the
 * resources folder beside the test binary.
 */
#include "app_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxtest/env_guard.h"
#include "qxtest/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Every ScopedEnvironment touches all three of these variables. A name missing from a case's map
// is unset, so a value already in the process environment cannot leak into a case.
const char* const kEnvNames[] = {"QX_WEBWINDOW_LOG_LEVEL", "QX_WEBWINDOW_LOG_FILE", "VESKAR_LOG_DIR"};

// Sets exactly the given variables of kEnvNames for the test's life.
class ScopedEnvironment : public qxtest::EnvGuard {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values)
    {
        // The loop runs over kEnvNames rather than the map, so keys in the map that are not listed
        // here are never set.
        for (const char* name : kEnvNames) {
            auto it = values.find(name);
            if (it != values.end())
                set(name, it->second);
            else
                unset(name);
        }
    }
};

void initCommandLine(const std::vector<std::string>& switches)
{
    // The first argument stands for the program name, as argv[0] would. For example, switches
    // {"--locale=pt"} give an argc of 2.
    std::vector<const char*> argv = {"browser"};
    for (const auto& s : switches)
        argv.push_back(s.c_str());
    // The pointers refer to the strings in switches, which live only for the duration of this
    // call.
    AppInitCommandLine(static_cast<int>(argv.size()), argv.data());
}

// One row of the parameterised test. Here callerSeverity is the log_severity preset before the
// call, and the expected fields are what AppGetSettings must leave behind.
struct SettingsCase {
    const char* label;
    std::vector<std::string> switches;
    std::map<std::string, std::string> environment;
    cef_log_severity_t callerSeverity;
    std::string expectedLocale;  // the caller's locale is "callers"
    std::string expectedCachePath;
    cef_log_severity_t expectedSeverity;
    std::string expectedLogFile;
};

class AppGetSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(AppGetSettingsTest, FillsFromSwitchesAndEnvironment)
{
    const SettingsCase& c = GetParam();
    ScopedEnvironment environment(c.environment);
    initCommandLine(c.switches);

    CefSettings settings;
    // Seeding both strings lets a case tell a kept value from an overwritten one. With no switches
    // at all, "callers" survives but "/old/cache" becomes empty, so the cache path is replaced
    // even when no switch sets it.
    CefString(&settings.locale) = "callers";
    CefString(&settings.cache_path) = "/old/cache";
    settings.log_severity = c.callerSeverity;
    AppGetSettings(settings);

    EXPECT_EQ(CefString(&settings.locale).ToString(), c.expectedLocale);
    EXPECT_EQ(CefString(&settings.cache_path).ToString(), c.expectedCachePath);
    EXPECT_EQ(settings.log_severity, c.expectedSeverity);
    EXPECT_EQ(CefString(&settings.log_file).ToString(), c.expectedLogFile);
}

// The rows pin down the parsing rules. "pt_PT" becomes "pt-PT", while an unlisted or lower-case
// tag keeps only the part before the underscore ("de_DE" gives "de", "en_us" gives "en"). Level
// names match in all lower or all upper case. A mixed-case or empty level keeps the caller's
// severity, yet a log directory still yields dir + "/webwindow.log" with no slash folding
// ("/var/log/" gives "/var/log//webwindow.log"). An explicit file beats the directory, and even
// "disable" keeps it. A directory alone is ignored.
const SettingsCase kSettingsCases[] = {
    {"NoSwitchesNoEnvironment", {}, {}, LOGSEVERITY_DEFAULT, "callers", "", LOGSEVERITY_DEFAULT, ""},
    {"KnownLocalePtPT", {"--locale=pt_PT"}, {}, LOGSEVERITY_DEFAULT, "pt-PT", "", LOGSEVERITY_DEFAULT, ""},
    {"KnownLocaleEs419", {"--locale=es_419"}, {}, LOGSEVERITY_DEFAULT, "es-419", "", LOGSEVERITY_DEFAULT, ""},
    {"ShortLocale", {"--locale=pt"}, {}, LOGSEVERITY_DEFAULT, "pt", "", LOGSEVERITY_DEFAULT, ""},
    {"LowerCaseIsUnknown", {"--locale=en_us"}, {}, LOGSEVERITY_DEFAULT, "en", "", LOGSEVERITY_DEFAULT, ""},
    {"UnknownLocale", {"--locale=de_DE"}, {}, LOGSEVERITY_DEFAULT, "de", "", LOGSEVERITY_DEFAULT, ""},
    {"EmptyLocale", {"--locale="}, {}, LOGSEVERITY_DEFAULT, "", "", LOGSEVERITY_DEFAULT, ""},
    {"CachePath", {"--cache-path=/tmp/c"}, {}, LOGSEVERITY_DEFAULT, "callers", "/tmp/c", LOGSEVERITY_DEFAULT, ""},
    {"LevelLowerCase",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "error"}},
     LOGSEVERITY_DEFAULT,
     "callers",
     "",
     LOGSEVERITY_ERROR,
     ""},
    {"LevelUpperCase",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "VERBOSE"}},
     LOGSEVERITY_DEFAULT,
     "callers",
     "",
     LOGSEVERITY_VERBOSE,
     ""},
    {"LevelFatal",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "fatal"}},
     LOGSEVERITY_DEFAULT,
     "callers",
     "",
     LOGSEVERITY_FATAL,
     ""},
    {"LevelWarningInfo",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "WARNING"}},
     LOGSEVERITY_INFO,
     "callers",
     "",
     LOGSEVERITY_WARNING,
     ""},
    {"MixedCaseLevelKeepsSeverityButSetsDirFile",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "Verbose"}, {"VESKAR_LOG_DIR", "/var/log"}},
     LOGSEVERITY_DEFAULT,
     "callers",
     "",
     LOGSEVERITY_DEFAULT,
     "/var/log/webwindow.log"},
    {"DirUsedUnchanged",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "info"}, {"VESKAR_LOG_DIR", "/var/log/"}},
     LOGSEVERITY_DEFAULT,
     "callers",
     "",
     LOGSEVERITY_INFO,
     "/var/log//webwindow.log"},
    {"DisableSetsNoFile",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "disable"}, {"VESKAR_LOG_DIR", "/var/log"}},
     LOGSEVERITY_DEFAULT,
     "callers",
     "",
     LOGSEVERITY_DISABLE,
     ""},
    {"CallerDisabledUnknownLevelSetsNoFile",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "debug"}, {"VESKAR_LOG_DIR", "/var/log"}},
     LOGSEVERITY_DISABLE,
     "callers",
     "",
     LOGSEVERITY_DISABLE,
     ""},
    {"EmptyLevelIsUnknown",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", ""}, {"VESKAR_LOG_DIR", "/d"}},
     LOGSEVERITY_WARNING,
     "callers",
     "",
     LOGSEVERITY_WARNING,
     "/d/webwindow.log"},
    {"FileWinsOverDir",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "info"}, {"QX_WEBWINDOW_LOG_FILE", "/tmp/x.log"}, {"VESKAR_LOG_DIR", "/var/log"}},
     LOGSEVERITY_DEFAULT,
     "callers",
     "",
     LOGSEVERITY_INFO,
     "/tmp/x.log"},
    {"FileWithDisable",
     {},
     {{"QX_WEBWINDOW_LOG_LEVEL", "DISABLE"}, {"QX_WEBWINDOW_LOG_FILE", "/tmp/x.log"}},
     LOGSEVERITY_DEFAULT,
     "callers",
     "",
     LOGSEVERITY_DISABLE,
     "/tmp/x.log"},
    {"FileWithoutLevel",
     {},
     {{"QX_WEBWINDOW_LOG_FILE", "/tmp/y.log"}},
     LOGSEVERITY_ERROR,
     "callers",
     "",
     LOGSEVERITY_ERROR,
     "/tmp/y.log"},
    {"DirWithoutLevelIsIgnored",
     {},
     {{"VESKAR_LOG_DIR", "/var/log"}},
     LOGSEVERITY_DEFAULT,
     "callers",
     "",
     LOGSEVERITY_DEFAULT,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, AppGetSettingsTest, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& param) {
                             // Each instance is named after its label, for example
                             // KnownLocalePtPT. Labels must therefore be unique and made only of
                             // letters, digits and underscores, as gtest requires.
                             return std::string(param.param.label);
                         });

// A level the process does not know is said once on standard error, so a
// mistyped variable does not silently leave logging off.
TEST(AppGetSettings, UnknownLevelIsReportedOnStandardError)
{
    const struct {
        const char* level;
        bool reported;
    } cases[] = {{"debug", true}, {"Verbose", true}, {"", true}, {"info", false}, {"FATAL", false}};
    // The command line is set once, because only the environment varies between rows.
    initCommandLine({});
    for (const auto& c : cases) {
        // Each row's environment is set for one loop pass and dropped before the next row.
        ScopedEnvironment environment(std::map<std::string, std::string>{{"QX_WEBWINDOW_LOG_LEVEL", c.level}});
        CefSettings settings;
        ::testing::internal::CaptureStderr();
        AppGetSettings(settings);
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.reported) {
            EXPECT_NE(said.find(std::string("unknown value \"") + c.level + "\""), std::string::npos) << said;
            EXPECT_NE(said.find("disable, fatal, error, warning, info or verbose"), std::string::npos);
        } else {
            EXPECT_EQ(said, "") << c.level;
        }
    }
}

TEST(AppGetSettings, ClearsCachePathWhenSwitchAbsent)
{
    ScopedEnvironment environment({});
    // The switch is given with an empty value. The seeded "/old" must still end up empty.
    initCommandLine({"--cache-path="});
    CefSettings settings;
    CefString(&settings.cache_path) = "/old";
    AppGetSettings(settings);
    EXPECT_TRUE(CefString(&settings.cache_path).empty());
}

TEST(AppCommandLine, SecondInitReplacesTheFirst)
{
    initCommandLine({"--locale=en_GB"});
    CefRefPtr<CefCommandLine> first = AppGetCommandLine();
    ASSERT_TRUE(first);
    initCommandLine({"--cache-path=/x"});
    CefRefPtr<CefCommandLine> second = AppGetCommandLine();
    ASSERT_TRUE(second);
    // A second initialisation yields a different object that carries only the second set of
    // switches, so "locale" from the first call is gone.
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(second->HasSwitch("locale"));
    EXPECT_EQ(second->GetSwitchValue("cache-path").ToString(), "/x");
}

struct SiblingCase {
    const char* executable;
    const char* leaf;
    bool ok;
    const char* expected;
};

TEST(ResourceFolders, SiblingOfExecutable)
{
    // The executable's folder is joined with the leaf name, so "/browser" gives "/cef_resources".
    // A bare name or an empty path fails, and dir keeps its "unchanged" sentinel, proving it is
    // not written on failure.
    const SiblingCase cases[] = {
        {"/opt/app/bin/browser", "cef_resources", true, "/opt/app/bin/cef_resources"},
        {"/opt/app/bin/browser", "cef_locales", true, "/opt/app/bin/cef_locales"},
        {"/browser", "cef_resources", true, "/cef_resources"},
        {"browser", "cef_resources", false, "unchanged"},
        {"", "cef_locales", false, "unchanged"},
    };
    for (const auto& c : cases) {
        std::string dir = "unchanged";
        EXPECT_EQ(app_settings_detail::SiblingOfExecutable(c.executable, c.leaf, dir), c.ok) << c.executable;
        EXPECT_EQ(dir, c.expected) << c.executable;
    }
}

TEST(ResourceFolders, BesideTheRunningExecutable)
{
    // On Linux, /proc/self/exe is a link to the running binary. The expected folders are its
    // parent with each leaf name appended.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    std::string resources, locales;
    ASSERT_TRUE(GetResourceDir(resources));
    ASSERT_TRUE(GetLocaleDir(locales));
    EXPECT_EQ(resources, (exe.parent_path() / "cef_resources").string());
    EXPECT_EQ(locales, (exe.parent_path() / "cef_locales").string());
}

// A scratch folder as a path.
class TempFolder : public qxtest::TempDir {
public:
    TempFolder() : qxtest::TempDir("qxbwtest") {}
    fs::path path() const { return qxtest::TempDir::path(); }
};

TEST(ReadSymbolicLink, ReadsTargetsLongerThanAnyFixedBuffer)
{
    TempFolder folder;
    // A dangling target of 3000 characters (longer than the usual 1024 buffer).
    std::string target = "/";
    // The target starts at length 1 and grows by 11 characters per pass. After 273 passes it is
    // 3004 characters long, the first length at or above 3000.
    while (target.size() < 3000)
        target += "abcdefghij/";
    const fs::path link = folder.path() / "link";
    fs::create_symlink(target, link);
    std::string read;
    ASSERT_TRUE(app_settings_detail::ReadSymbolicLink(link.string(), read));
    EXPECT_EQ(read, target);

    // The folder of such an executable path is not cut short.
    std::string dir;
    // The target ends in "/", so the folder of read + "exe" is the target itself, and the leaf is
    // appended directly after it.
    ASSERT_TRUE(app_settings_detail::SiblingOfExecutable(read + "exe", "cef_resources", dir));
    EXPECT_EQ(dir, target + "cef_resources");
}

TEST(ReadSymbolicLink, FailsForMissingLinkOrPlainFile)
{
    TempFolder folder;
    std::string read = "unchanged";
    // A missing path and a regular file both fail. read keeps its sentinel, showing that nothing
    // partial is written.
    EXPECT_FALSE(app_settings_detail::ReadSymbolicLink((folder.path() / "none").string(), read));
    std::ofstream((folder.path() / "plain").string()) << "x";
    EXPECT_FALSE(app_settings_detail::ReadSymbolicLink((folder.path() / "plain").string(), read));
    EXPECT_EQ(read, "unchanged");
}

TEST(LoadBinaryResource, AppendsFileBytesInBlocks)
{
    TempFolder folder;
    std::string content;
    // The content cycles through the byte values 0 to 250. Comparing the whole string checks that
    // the read does not stop at the first zero byte.
    for (int i = 0; i < 200000; ++i)
        content.push_back(static_cast<char>(i % 251));  // includes NUL bytes
    {
        std::ofstream out((folder.path() / "big.bin").string(), std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        std::ofstream empty((folder.path() / "empty.bin").string(), std::ios::binary);
    }
    fs::create_directory(folder.path() / "adir");

    // The prefix shows that bytes are appended after the existing contents, not written over them.
    std::string data = "prefix";
    EXPECT_TRUE(app_settings_detail::AppendFile(folder.path().string(), "big.bin", data));
    EXPECT_EQ(data, "prefix" + content);

    data = "kept";
    // An empty file succeeds and adds nothing.
    EXPECT_TRUE(app_settings_detail::AppendFile(folder.path().string(), "empty.bin", data));
    EXPECT_EQ(data, "kept");
    // A missing file, a directory and a null name each fail without touching data.
    EXPECT_FALSE(app_settings_detail::AppendFile(folder.path().string(), "missing.bin", data));
    EXPECT_FALSE(app_settings_detail::AppendFile(folder.path().string(), "adir", data));
    EXPECT_FALSE(app_settings_detail::AppendFile(folder.path().string(), nullptr, data));
    EXPECT_EQ(data, "kept");
}

TEST(LoadBinaryResource, ReadsFromTheResourcesFolderBesideTheExecutable)
{
    std::string folder;
    ASSERT_TRUE(GetResourceDir(folder));
    // create_directory returns false when the folder already exists. created remembers whether
    // this test made it, so the folder is removed afterwards only in that case.
    const bool created = fs::create_directory(folder);
    // The process id keeps the file name apart from that of another run sharing the same resources
    // folder.
    const std::string name = "qxbw-test-" + std::to_string(getpid()) + ".txt";
    std::ofstream(folder + "/" + name, std::ios::binary) << "resource bytes";

    std::string data = ">";
    EXPECT_TRUE(LoadBinaryResource(name.c_str(), data));
    EXPECT_EQ(data, ">resource bytes");
    data = "same";
    // A resource that is absent fails and leaves the existing data in place.
    EXPECT_FALSE(LoadBinaryResource("qxbw-no-such-resource", data));
    EXPECT_EQ(data, "same");

    fs::remove(folder + "/" + name);
    if (created)
        fs::remove(folder);
}

}  // namespace
