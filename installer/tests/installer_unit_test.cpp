// The launcher's pure parts: properties, exception texts, release files and
// VM options, installation roots, window bounds, page addresses, the window
// handler's closing signal and the native-callback holder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "InstallerAddress.h"
#include "JailConnectorManagerQuor.h"
#include "JailContainerEventHandler.h"
#include "JailContainerException.h"
#include "JailContainerLauncher.h"
#include "JailContainerNativeCBHelper.h"
#include "JavaRuntime.h"
#include "qxtest/env_guard.h"
#include "qxtest/temp_dir.h"

namespace {

using Params = std::map<std::string, std::string>;
using Props = JailContainerLauncherProperties;

// A fresh installation root whose runtime folder holds only a release file.
class RuntimeRoot {
public:
    // Creates the runtime folder that getJrePath resolves into, so a release file can be written
    // there; readJavaVersion's error text at 231 shows the resulting path, root +
    // "/sys/java/jre/tux64/jre/release".
    RuntimeRoot() { std::filesystem::create_directories(root_.path() + "/sys/java/jre/tux64/jre"); }
    // The temporary ofstream is closed at the end of the full expression, so the text is on disk
    // before the next read of the root.
    void release(const std::string& text) const { std::ofstream(getJrePath(root_.path(), "release")) << text; }
    const std::string& path() const { return root_.path(); }

private:
    qxtest::TempDir root_{"qxinstaller-"};
};

// The interactive default and a set made with createInteractiveProperties("", 475, 395, false,
// true) must match field for field; headless keeps the 475 width, while silent has width 0.
TEST(Properties, DisplayDefaultsAndPredicates)
{
    const auto& interactive = JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES;
    const auto made = JailContainerDisplayProperties::createInteractiveProperties("", 475, 395, false, true);
    // Iterating over addresses runs one set of expectations against both objects without copying
    // them.
    for (const auto* p : {&interactive, &made}) {
        EXPECT_EQ(p->getDisplayMode(), JailContainerDisplayProperties::INTERACTIVE);
        EXPECT_EQ(p->getTitle(), "");
        EXPECT_EQ(p->getWidth(), 475);
        EXPECT_EQ(p->getHeight(), 395);
        EXPECT_FALSE(p->isResizeable());
        EXPECT_TRUE(p->shouldShowSplash());
    }
    const auto& headless = JailContainerDisplayProperties::DEFAULT_HEADLESS_PROPERTIES;
    EXPECT_TRUE(headless.isHeadless());
    EXPECT_FALSE(headless.isInteractive());
    EXPECT_FALSE(headless.isSilent());
    EXPECT_FALSE(headless.shouldShowSplash());
    EXPECT_EQ(headless.getWidth(), 475);
    const auto& silent = JailContainerDisplayProperties::DEFAULT_SILENT_PROPERTIES;
    EXPECT_TRUE(silent.isSilent());
    EXPECT_EQ(silent.getWidth(), 0);
}

// The locale is split at '_': "ja_JP" gives language "ja" and country "JP", while "en" without '_'
// gives "en" for both.
TEST(Properties, ConstructorsLocaleAndRootParameter)
{
    const Props interactive(Props::StartLocation{"ui/index.html"}, "/opt/r", "ja_JP",
                            JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES, {{"a", "1"}});
    EXPECT_EQ(interactive.getStartLocation(), "ui/index.html");
    EXPECT_EQ(interactive.getAdditionalQueryParameters(), (Params{{"a", "1"}}));
    EXPECT_EQ(interactive.getUserLanguage(), "ja");
    EXPECT_EQ(interactive.getUserCountry(), "JP");
    EXPECT_FALSE(interactive.getClientFunction());

    const Props silent(Props::SilentLauncher{"a/b/C"}, "/opt/r", "en", {{"veskarroot", "x"}, {"a", "1"}});
    // A caller's own "veskarroot" entry is replaced by the installation root "/opt/r", and the
    // other parameters are kept.
    EXPECT_EQ(silent.getAdditionalQueryParameters(), (Params{{"a", "1"}, {"veskarroot", "/opt/r"}}));
    EXPECT_EQ(silent.getStartLocation(), "a/b/C");
    EXPECT_TRUE(silent.getDisplayProperties().isSilent());
    EXPECT_EQ(silent.getUserLanguage(), "en");
    EXPECT_EQ(silent.getUserCountry(), "en");

    const Props native([](const Params& p) { return static_cast<int>(p.size()); }, "/r", "", {});
    // The client is handed an empty map yet counts 1 entry, because the root parameter
    // "veskarroot" is always added. An empty locale falls back to the system locale, which the
    // next lines expect to contain '_'.
    EXPECT_EQ(native.getClientFunction()(native.getAdditionalQueryParameters()), 1);
    EXPECT_EQ(native.getStartLocation(), "");
    EXPECT_EQ(native.getLocale(), Props::getSystemLocale());
    EXPECT_NE(native.getLocale().find('_'), std::string::npos);
}

// what() is built as "Error: <code>: <message>", and copying or assigning must carry over both the
// code and the text.
TEST(JailContainerExceptionTest, TextCopyAndAssignment)
{
    const JailContainerException error(63, "Connector couldn't start");
    EXPECT_STREQ(error.what(), "Error: 63: Connector couldn't start");
    const JailContainerException copy(error);
    EXPECT_EQ(copy.getCode(), 63);
    EXPECT_EQ(copy.getMessage(), "Connector couldn't start");
    EXPECT_STREQ(copy.what(), error.what());
    JailContainerException assigned(42, "x");
    assigned = error;
    // Through a reference, so that the compiler does not refuse the self-assignment.
    const JailContainerException& same = assigned;
    // Self-assignment must leave the stored text intact rather than empty it.
    assigned = same;
    EXPECT_STREQ(assigned.what(), "Error: 63: Connector couldn't start");
}

TEST(JavaRuntimeTest, ReleaseFiles)
{
    struct Case {
        // A null library marks a case where readJavaVersion is expected to throw code 88.
        const char* release;  // null: no file
        int major;
        int minor;
        int patch;
        const char* library;
    };
    // Both "1.8.0_202" and "17" parse into three numbers: the build suffix is dropped and missing
    // parts become 0. Only Java 8 uses the amd64 library folder. A release file without
    // JAVA_VERSION fails the same way as no release file at all.
    const Case cases[] = {
        {"JAVA_VERSION=\"1.8.0_202\"\nOS_NAME=\"Linux\"\n", 1, 8, 0, "lib/amd64/server/libjvm.so"},
        {"IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"11.0.2\"\n", 11, 0, 2, "lib/server/libjvm.so"},
        {"JAVA_RUNTIME_VERSION=\"17+35\"\nJAVA_VERSION=\"17\"\nJAVA_VERSION_DATE=\"2021-09-14\"\n", 17, 0, 0,
         "lib/server/libjvm.so"},
        {"OS_NAME=\"Linux\"\n", 0, 0, 0, nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release ? c.release : "(no release file)");
        // Each case gets a fresh root, so no earlier release file can leak into a later case.
        RuntimeRoot root;
        if (c.release)
            root.release(c.release);
        if (c.library == nullptr) {
            try {
                readJavaVersion(root.path());
                ADD_FAILURE() << "no error";
            } catch (const JailContainerException& e) {
                EXPECT_EQ(e.getCode(), 88);
                EXPECT_EQ(e.getMessage(),
                          "No JRE version parsed from " + root.path() + "/sys/java/jre/tux64/jre/release");
            }
            // Skips the version checks, because a failing case has no version to check.
            continue;
        }
        const JavaVersion version = readJavaVersion(root.path());
        EXPECT_EQ(version.major, c.major);
        EXPECT_EQ(version.minor, c.minor);
        EXPECT_EQ(version.patch, c.patch);
        EXPECT_EQ(getJvmLibraryPath(version), c.library);
    }
}

TEST(JavaRuntimeTest, ModulesFromTheReleaseFile)
{
    RuntimeRoot root;
    // Unlike readJavaVersion, a missing release file yields an empty module set, not an error.
    // MODULES is split at spaces.
    EXPECT_TRUE(readJavaModules(root.path()).empty());
    root.release("JAVA_VERSION=\"11.0.2\"\nMODULES=\"java.base java.xml.bind jdk.httpserver\"\n");
    EXPECT_EQ(readJavaModules(root.path()), (std::set<std::string>{"java.base", "java.xml.bind", "jdk.httpserver"}));
}

// The expected option order is the debugger agent, then --add-modules, then country and language,
// then the library path and the class path.
TEST(JavaRuntimeTest, VmOptions)
{
    const std::string lib = "-Djava.library.path=/r/bin/tux64";
    const std::string cp = "-Djava.class.path=a.jar:b.jar";
    const std::set<std::string> withBind = {"java.base", "java.xml.bind"};
    const std::set<std::string> without = {"java.base"};
    const JavaVersion v8{1, 8, 0};
    const JavaVersion v11{11, 0, 2};
    const JavaVersion v17{17, 0, 15};
    const std::string jdb = "-agentlib:jdwp=transport=dt_socket,address=127.0.0.1:";
    struct Case {
        const char* name;
        std::string language;
        JavaVersion version;
        std::set<std::string> modules;
        const char* jdb;
        const char* port;
        std::vector<std::string> options;
        bool warns;
    };
    // --add-modules=java.xml.bind appears only for Java 11 with the module present, never for Java
    // 8. "ja" maps to JP and "ko" to KR, and "en" adds no locale options. A non-null JAIL_JDB
    // value enables the agent, and the default port is 5555.
    const Case cases[] = {
        {"en, Java 8", "en", v8, withBind, nullptr, nullptr, {lib, cp}, false},
        {"en, Java 11 with the module",
         "en",
         v11,
         withBind,
         nullptr,
         nullptr,
         {"--add-modules=java.xml.bind", lib, cp},
         false},
        {"en, Java 17 without the module", "en", v17, without, nullptr, nullptr, {lib, cp}, false},
        {"ja", "ja", v17, without, nullptr, nullptr, {"-Duser.country=JP", "-Duser.language=ja", lib, cp}, false},
        {"ko", "ko", v8, without, nullptr, nullptr, {"-Duser.country=KR", "-Duser.language=ko", lib, cp}, false},
        {"JAIL_JDB without a port", "en", v8, without, "1", nullptr, {jdb + "5555,server=y,suspend=n", lib, cp}, false},
        {"JAIL_JDB with a port", "en", v8, without, "", "8000", {jdb + "8000,server=y,suspend=n", lib, cp}, false},
        {"port 0", "en", v8, without, "1", "0", {jdb + "5555,server=y,suspend=n", lib, cp}, true},
        {"port 65536", "en", v8, without, "1", "65536", {jdb + "5555,server=y,suspend=n", lib, cp}, true},
        {"port with text", "en", v8, without, "1", "80,server=n", {jdb + "5555,server=y,suspend=n", lib, cp}, true},
        {"everything",
         "ja",
         v11,
         withBind,
         "1",
         "65535",
         {jdb + "65535,server=y,suspend=n", "--add-modules=java.xml.bind", "-Duser.country=JP", "-Duser.language=ja",
          lib, cp},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string warnings;
        EXPECT_EQ(buildJavaVmOptions("/r", "a.jar:b.jar", c.language, c.version, c.modules, c.jdb, c.port, &warnings),
                  c.options);
        // The warnings string is an out-parameter; it must be non-empty exactly when the case
        // expects a warning.
        EXPECT_EQ(!warnings.empty(), c.warns) << warnings;
    }
}

TEST(InstallerAddressTest, InstallationRootFromExecutable)
{
    // The root is everything before the last "/bin/tux64/"; the second call shows that an earlier
    // match is ignored.
    EXPECT_EQ(installationRootFromExecutable("/usr/local/x/bin/tux64/installer"), "/usr/local/x");
    EXPECT_EQ(installationRootFromExecutable("/a/bin/tux64/b/bin/tux64/c"), "/a/bin/tux64/b");
    EXPECT_EQ(installationRootFromExecutable(""), "");
    // A path without "/bin/tux64/" throws out_of_range, even when the path ends in "bin/tux64"
    // with no executable after it.
    EXPECT_THROW(installationRootFromExecutable("/usr/bin/installer"), std::out_of_range);
    EXPECT_THROW(installationRootFromExecutable("/opt/bin/tux64"), std::out_of_range);
    // The test program itself does not live in an installation root.
    JailContainerLauncher launcher;
    EXPECT_THROW(launcher.getCurrentRoot(), std::out_of_range);
}

TEST(InstallerAddressTest, PageAddresses)
{
    // Extra parameters follow veskarroot in key order, because std::map sorts them: given b then
    // a, the address carries a=1&b=2.
    EXPECT_EQ(buildPageAddress(8080, "ui/index.html", "/opt/r", {}),
              "http://localhost:8080/ui/index.html?veskarroot=/opt/r");
    EXPECT_EQ(buildPageAddress(1, "p", "/r", {{"b", "2"}, {"a", "1"}}), "http://localhost:1/p?veskarroot=/r&a=1&b=2");
    // Keys and values are percent-encoded: a space becomes %20, '&' %26, '=' %3D, '#' %23 and 'ü'
    // its UTF-8 bytes %C3%BC. '/' stays as it is, but '?' in a value becomes %3F.
    EXPECT_EQ(buildPageAddress(9, "ui/i.html", "/opt/my app&x=1#", {{"k&=", "v#1 ü"}, {"next", "/a/b?c"}}),
              "http://localhost:9/ui/i.html?veskarroot=/opt/my%20app%26x%3D1%23&k%26%3D=v%231%20%C3%BC"
              "&next=/a/b%3Fc");
    EXPECT_EQ(splashPageAddress("/opt/my app"), "file:///opt/my%20app/resources/installer/splash/splash.html");
    // With false, even '/' and '%' are encoded, while letters, digits and "-_.~" pass through
    // unchanged.
    EXPECT_EQ(percentEncode("a-Z_0.~/%", false), "a-Z_0.~%2F%25");
}

// A screen of 1920 by 1080 without an X server.
class FixedScreenLauncher : public JailContainerLauncher {
public:
    void computeScreenCenter(int& x, int& y) const override
    {
        x = 1920 / 2;
        y = 1080 / 2;
    }
};

TEST(LauncherTest, WindowBoundsOnAFullHdScreen)
{
    FixedScreenLauncher launcher;
    // The window is centred with integer halves: 960 - 475/2 = 723 and 540 - 395/2 = 343.
    const auto installer = launcher.computeWindowBounds(Props(
        Props::StartLocation{"p"}, "/r", "en_US", JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES, {}));
    EXPECT_EQ(installer.x, 723);
    EXPECT_EQ(installer.y, 343);
    EXPECT_EQ(installer.width, 475);
    EXPECT_EQ(installer.height, 395);
    // For the 412 by 424 splash: 960 - 206 = 754 and 540 - 212 = 328.
    const auto splash = launcher.computeWindowBounds(412, 424);
    EXPECT_EQ(splash.x, 754);
    EXPECT_EQ(splash.y, 328);
}

TEST(LauncherTest, NoDisplayIsReportedAsSuch)
{
    const qxtest::EnvGuard noServer("DISPLAY", ":32767");  // no server there
    JailContainerLauncher launcher;
    int x = 0;
    int y = 0;
    try {
        // Reaching a display that does not answer must throw runtime_error with the exact text
        // checked below, not crash.
        launcher.computeScreenCenter(x, y);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No display available.");
    }
}

TEST(LauncherTest, ProxyCallbackWithoutCredentialsOpensNothing)
{
    // Without "proxyCredential" no window (and no display) is needed.
    JailContainerLauncher launcher;
    EXPECT_NO_THROW(launcher.proxyCallBack({{"other", "x"}}));
}

// A null environment is rejected with code 42 before the service list is even looked at.
TEST(LauncherTest, ServiceRegistrationNeedsAnEnvironmentAndServices)
{
    JailConnectorManagerQuor manager;
    try {
        manager.registerServices(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const JailContainerException& e) {
        EXPECT_STREQ(e.what(), "Error: 42: JNI Env pointer is null during service registration");
    }
}

TEST(EventHandlerTest, ClosingSignalIsKept)
{
    JailContainerEventHandler handler;
    EXPECT_FALSE(handler.isWindowClosed());
    // Once closing is signalled, every waitForClosing call returns at once, and later signals do
    // not change the recorded reason.
    handler.onWindowClosing();  // before anyone waits
    EXPECT_TRUE(handler.isWindowClosed());
    EXPECT_EQ(handler.waitForClosing(), JailContainerEventHandler::End::Closing);
    EXPECT_EQ(handler.waitForClosing(), JailContainerEventHandler::End::Closing);
    handler.onRenderProcessExit();  // the first reason stands
    EXPECT_EQ(handler.waitForClosing(), JailContainerEventHandler::End::Closing);
}

TEST(EventHandlerTest, AWaiterIsReleasedByCloseOrByTheBrowsersEnd)
{
    for (const bool browserGone : {false, true}) {
        JailContainerEventHandler handler;
        auto waiter = std::async(std::launch::async, [&handler] { return handler.waitForClosing(); });
        // After 20 ms the waiter must still be blocked, which shows it waits for a signal rather
        // than returning at once.
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        if (browserGone)
            handler.onRenderProcessExit();
        else
            handler.onWindowClosing();
        // The 10-second bound keeps a missed wake-up from hanging the test; each signal must
        // release the waiter with its own End value.
        ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(waiter.get(),
                  browserGone ? JailContainerEventHandler::End::BrowserGone : JailContainerEventHandler::End::Closing);
    }
}

// Records the pop-up windows it would run instead of running them (that
// would need a browser process).
class RecordingPopUps : public JailContainerPopUpManager {
public:
    // Window ids in the order startPopUpThread was called.
    std::vector<int> started;

protected:
    void startPopUpThread(int windowId) override { started.push_back(windowId); }
};

TEST(EventHandlerTest, OnlyPopUpsStartAWindow)
{
    auto popUps = std::make_shared<RecordingPopUps>();
    JailContainerEventHandler handler(popUps);
    handler.onWindowCreated("http://x/", 5, false, 0);
    popUps->openPopUpWindow("http://x/", 6, false);
    EXPECT_TRUE(popUps->started.empty()) << "a window that is no pop-up started a pop-up window";
    // Only calls whose pop-up flag is true start a window, whether they come through the handler
    // or directly through openPopUpWindow; ids 5 and 6 are skipped.
    handler.onWindowCreated("http://x/", 7, true, 0);
    popUps->openPopUpWindow("http://x/", 8, true);
    EXPECT_EQ(popUps->started, (std::vector<int>{7, 8}));
    EXPECT_FALSE(handler.isWindowClosed());
}

TEST(NativeCallbackTest, OneInstanceAndCallbacks)
{
    // Eight threads race on getInstance; every one of them must receive the same pointer.
    std::vector<JailContainerNativeCBHelper*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = JailContainerNativeCBHelper::getInstance(); });
    for (auto& t : threads)
        t.join();
    for (auto* instance : seen)
        EXPECT_EQ(instance, seen[0]);

    JailContainerNativeCBHelper fresh;
    // A helper with no callback throws bad_function_call, as calling an empty std::function does.
    EXPECT_THROW(fresh.performCallback({}), std::bad_function_call);
    Params received;
    fresh.setCallback([&received](Params values) { received = std::move(values); });
    fresh.performCallback({{"proxyCredential", "u:p"}});
    EXPECT_EQ(received, (Params{{"proxyCredential", "u:p"}}));

    // A callback may replace itself while it runs (it is called outside the lock).
    fresh.setCallback([&fresh](Params) { fresh.setCallback([](Params) {}); });
    EXPECT_NO_THROW(fresh.performCallback({}));
    EXPECT_NO_THROW(fresh.performCallback({}));
}

// The owner pointer is only a token: clearCallbackOf removes the callback only when given the same
// pointer that was passed to setCallback.
TEST(NativeCallbackTest, ALaunchersCallbackGoesWithIt)
{
    JailContainerNativeCBHelper helper;
    int owner = 0;
    int other = 0;
    helper.setCallback([](Params) {}, &owner);
    helper.clearCallbackOf(&other);  // not its callback
    EXPECT_NO_THROW(helper.performCallback({}));
    helper.clearCallbackOf(&owner);
    EXPECT_THROW(helper.performCallback({}), std::bad_function_call);

    // Replaced by someone else: the first owner's clearing leaves it.
    helper.setCallback([](Params) {}, &owner);
    // Setting a callback without an owner replaces the owned one, so the first owner's clearing no
    // longer matches and leaves the new callback in place.
    helper.setCallback([](Params) {});
    helper.clearCallbackOf(&owner);
    EXPECT_NO_THROW(helper.performCallback({}));
}

}  // namespace
