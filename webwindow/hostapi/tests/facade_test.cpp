// The webwindow facade over a recording back end: constructor forms and their
// errors, refusal of the in-process mode, pop-up takeover, forwarding, and
// the close and destroy bookkeeping.

#include <cstdio>
#include <fstream>
#include <typeinfo>

#include "qxtest/capture_sink.h"
#include "foundation/log/diagnostic_logger.h"
#include "hostapi_test_support.h"

namespace {

using qxtest::HostApiTest;
using qxtest::JournalHandler;
using Lines = std::vector<std::string>;
using webwindow_defs::ExtProcess;
using webwindow_defs::InProcess;

// The exact text every constructor throws when asked for the in-process mode.
const char kRefused[] = "In-Process browser mode is not currently supported";

// Adds a journaling handler and temporary files to the host-API fixture; the files are removed at
// teardown.
class FacadeTest : public HostApiTest {
protected:
    // Records the handler's callbacks in the shared journal_ under the name "h".
    JournalHandler handler_{journal_, "h"};

    // mkstemp replaces the X's in pattern with a unique name and creates the file. The descriptor
    // is closed at once, and the content is written again in binary mode so that any byte, NUL
    // included, lands in the file.
    std::string tempFile(const std::string& content)
    {
        char pattern[] = "/tmp/qxhostapi-cert-XXXXXX";
        const int fd = ::mkstemp(pattern);
        EXPECT_GE(fd, 0);
        ::close(fd);
        std::ofstream(pattern, std::ios::binary) << content;
        files_.push_back(pattern);
        return pattern;
    }
    // The temporary files are removed before the base fixture tears down.
    void TearDown() override
    {
        for (const auto& f : files_)
            std::remove(f.c_str());
        HostApiTest::TearDown();
    }

private:
    std::vector<std::string> files_;
};

// lastFull holds the arguments the factory got from the most recent full-form creation, so each
// one can be checked after forwarding.
TEST_F(FacadeTest, FullFormPassesEveryArgumentAndRegisters)
{
    webwindow window(handler_, "https://a.test/", "de-DE", 9222, {10, 20, 300, 400}, "Dialog",
                     std::vector<std::string>{"c1", "c2"}, true, webwindow_defs::BottomLeft, ExtProcess, "proxy:1",
                     "u:p", "/opt/exe", "/cache", true, 7);
    const auto& a = factory_->lastFull;
    EXPECT_EQ(a.handler, &handler_);
    EXPECT_EQ(a.url, "https://a.test/");
    EXPECT_EQ(a.locale, "de-DE");
    EXPECT_EQ(a.debugPort, 9222);
    EXPECT_EQ(a.position.x, 10);
    EXPECT_EQ(a.position.y, 20);
    EXPECT_EQ(a.position.width, 300);
    EXPECT_EQ(a.position.height, 400);
    EXPECT_EQ(a.windowType, "Dialog");
    EXPECT_EQ(a.certificates, (Lines{"c1", "c2"}));
    EXPECT_TRUE(a.disableGpu);
    EXPECT_EQ(a.origin, webwindow_defs::BottomLeft);
    EXPECT_EQ(a.proxyServer, "proxy:1");
    EXPECT_EQ(a.proxyCredentials, "u:p");
    EXPECT_EQ(a.executablePath, "/opt/exe");
    EXPECT_EQ(a.cachePath, "/cache");
    EXPECT_TRUE(a.zoomEnabled);
    EXPECT_EQ(a.exchangeURI, "") << "binary transport is off, so windows carry no address";
    EXPECT_EQ(a.parentId, 7);
    // Windows get their name from the factory's creation count ("w1" is the first). Registration
    // with the manager shows up as the setWindowActivationHandler call that follows creation.
    EXPECT_EQ(journal_.lines(), (Lines{"w1.created(full)", "w1.setWindowActivationHandler()"}));
    EXPECT_EQ(manager().windowCount(), 1u);
    EXPECT_EQ(&window.getEventHandler(), &handler_);
}

// A cache folder given with zoomEnabled is not used: the host is told on
// standard error, by either form; without zoom, or without a folder, nothing
// is said.
TEST_F(FacadeTest, ACachePathThatZoomLeavesUnusedIsToldOnStandardError)
{
    // Only the first case, a folder given together with zoom, is expected to print the notice.
    const struct {
        const char* cachePath;
        bool zoomEnabled;
        bool told;
    } cases[] = {{"/data/app-cache", true, true}, {"/data/app-cache", false, false}, {"", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cachePath) + (c.zoomEnabled ? " zoom" : " no zoom"));
        // Every case is tried through both the full and the short constructor form.
        for (const bool fullForm : {true, false}) {
            ::testing::internal::CaptureStderr();
            if (fullForm) {
                webwindow window(handler_, "u", "", 0, {}, "Standard", std::vector<std::string>{}, false,
                                 webwindow_defs::TopLeft, ExtProcess, "", "", "", c.cachePath, c.zoomEnabled, 0);
                // Even when it is reported as unused, the folder still reaches the back end
                // unchanged.
                EXPECT_EQ(factory_->lastFull.cachePath, c.cachePath) << "still passed on";
            } else {
                webwindow window(handler_, "u", {1, 2, 3, 4}, webwindow_defs::TopLeft, "Standard", Lines{},
                                 c.zoomEnabled, ExtProcess, c.cachePath, 0);
            }
            const std::string said = ::testing::internal::GetCapturedStderr();
            // The notice quotes the folder, as in: cachePath "/data/app-cache" is not used.
            EXPECT_EQ(said.find(std::string("cachePath \"") + c.cachePath + "\" is not used") != std::string::npos,
                      c.told)
                << said;
        }
    }
}

// One window type as the host gives it, as the back end receives it, and whether setResizable(0)
// is expected.
struct TypeCase {
    std::string given;
    std::string received;
    bool madeFixed;
};

TEST_F(FacadeTest, FullFormsMakeTypesOtherThanStandardAndDialogNonResizable)
{
    // An empty type becomes "Standard". The match is case-sensitive, so "dialog" counts as another
    // type and is made non-resizable.
    const std::vector<TypeCase> cases{
        {"", "Standard", false},          {"Standard", "Standard", false},    {"Dialog", "Dialog", false},
        {"FixedSize", "FixedSize", true}, {"NoTitleBar", "NoTitleBar", true}, {"dialog", "dialog", true}};
    for (const auto& c : cases) {
        // The journal is cleared so that lines[0] is this window's creation and lines[1] its next
        // call.
        journal_.clear();
        {
            webwindow window(handler_, "u", "", 0, {}, c.given, std::vector<std::string>{}, false,
                             webwindow_defs::TopLeft, ExtProcess, "", "", "", "", false, 0);
            EXPECT_EQ(factory_->lastFull.windowType, c.received) << c.given;
        }
        const Lines lines = journal_.lines();
        // The current window's name is rebuilt from the number of back ends made so far, for
        // example "w3.setResizable(0)" for the third.
        const bool fixed = std::find(lines.begin(), lines.end(),
                                     "w" + std::to_string(factory_->made.size()) + ".setResizable(0)") != lines.end();
        EXPECT_EQ(fixed, c.madeFixed) << c.given;
        if (fixed) {
            // Before the registration.
            EXPECT_EQ(lines[1].substr(lines[1].find('.')), ".setResizable(0)");
        }
    }
}

// The short form passes even "" and "FixedSize" through unchanged and never calls setResizable.
TEST_F(FacadeTest, ShortFormPassesTheTypeUnchangedAndLeavesItResizable)
{
    for (const std::string type : {"", "FixedSize"}) {
        journal_.clear();
        webwindow window(handler_, "https://s.test/", {1, 2, 3, 4}, webwindow_defs::PlatformDefault, type, Lines{"c"},
                         true, ExtProcess, "/c", 3);
        const auto& a = factory_->lastShort;
        EXPECT_EQ(a.windowType, type);
        EXPECT_EQ(a.url, "https://s.test/");
        EXPECT_EQ(a.origin, webwindow_defs::PlatformDefault);
        EXPECT_EQ(a.certificates, Lines{"c"});
        EXPECT_TRUE(a.zoomEnabled);
        EXPECT_EQ(a.cachePath, "/c");
        EXPECT_EQ(a.parentId, 3);
        EXPECT_EQ(a.exchangeURI, "");
        EXPECT_TRUE(journal_.linesOf("w" + std::to_string(factory_->made.size()) + ".setResizable").empty());
        EXPECT_EQ(manager().windowCount(), 1u);
    }
}

// Every UTF-16 argument reaches the back end as UTF-8. The certificates keep their order and an
// empty entry stays, and a UTF-16 "FixedSize" is still made non-resizable.
TEST_F(FacadeTest, Utf16FullFormConvertsEachArgumentAndKeepsCertificateOrder)
{
    webwindow window(handler_, u"https://\u00e9.test/", "fr", 0, {}, u"FixedSize",
                     std::vector<std::u16string>{u"z\u00fc", u"a", u""}, false, webwindow_defs::TopLeft, ExtProcess,
                     u"pr\u00f6xy:8", u"\u00fcser:p\u00e4ss", "", "", false, 0);
    const auto& a = factory_->lastFull;
    // The é arrives as its two UTF-8 bytes.
    EXPECT_EQ(a.url, "https://\xc3\xa9.test/");
    EXPECT_EQ(a.windowType, "FixedSize");
    EXPECT_EQ(a.certificates, (Lines{"z\xc3\xbc", "a", ""}));
    EXPECT_EQ(a.proxyServer, "pr\xc3\xb6xy:8");
    EXPECT_EQ(a.proxyCredentials, "\xc3\xbcser:p\xc3\xa4ss");
    EXPECT_FALSE(journal_.linesOf("w1.setResizable(0)").empty());
}

TEST_F(FacadeTest, CertificateFileFormsReadTheFileAsOneEntry)
{
    using namespace std::string_literals;
    // The NUL stays in the text: the file is read whole, not as a C string.
    const std::string content = "-----BEGIN CERTIFICATE-----\r\nAB\0CD\r\n-----END-----\n"s;
    // Building from data() and size() keeps the embedded NUL that a C-string copy would cut off.
    const std::string path = tempFile(std::string(content.data(), content.size()));
    struct Case {
        std::string file;
        Lines expected;
    };
    // An empty name gives no certificates, an unreadable file gives one empty entry, and an
    // existing file gives its whole content as a single entry.
    const std::vector<Case> cases{{"", {}}, {"/nonexistent/qx-cert.pem", {""}}, {path, {content}}};
    for (const auto& c : cases) {
        {
            webwindow window(handler_, "u", "", 0, {}, "", c.file, false, webwindow_defs::TopLeft, ExtProcess, "", "",
                             "", "", false, 0);
            EXPECT_EQ(factory_->lastFull.certificates, c.expected) << "narrow form, file " << c.file;
        }
        {
            // The same cases through the UTF-16 form, with the file name converted first.
            webwindow window(handler_, u"u", "", 0, {}, u"", foundation::i18n::to_ustring(c.file), false,
                             webwindow_defs::TopLeft, ExtProcess, u"", u"", "", "", false, 0);
            EXPECT_EQ(factory_->lastFull.certificates, c.expected) << "UTF-16 form, file " << c.file;
        }
    }
}

TEST_F(FacadeTest, ACertificateFileNameThatDoesNotConvertFailsWithoutABackEnd)
{
    // A lone high surrogate has no UTF-8 form, so converting the file name fails.
    const std::u16string broken(1, static_cast<char16_t>(0xD800));
    EXPECT_THROW(webwindow(handler_, u"u", "", 0, {}, u"", broken, false, webwindow_defs::TopLeft, ExtProcess, u"", u"",
                           "", "", false, 0),
                 std::runtime_error);
    // The error is raised before the factory is ever asked for a back end.
    EXPECT_EQ(factory_->calls(), 0);
    EXPECT_EQ(manager().windowCount(), 0u);
}

TEST_F(FacadeTest, ReadCertificateFileReturnsTheContentUnchanged)
{
    std::string bytes;
    // All 256 byte values, so that any text-mode or character translation would show up.
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    const std::string path = tempFile(bytes);
    auto window = makeWindow("A", handler_);
    EXPECT_EQ(window->readCertificateFile(path), bytes);
    // A missing file reads as an empty string rather than throwing.
    EXPECT_EQ(window->readCertificateFile("/nonexistent/qx"), "");
}

TEST_F(FacadeTest, EveryConstructorRefusesTheInProcessModeBeforeCreatingAnything)
{
    // Captures the manager's modality channel, switched on at message level, to show that no form
    // registers or deregisters before refusing; the mask is reset at the end.
    qxtest::CaptureSink modality("webwindowmanager::modality");
    foundation::log::set_channel_mask("webwindowmanager::modality", foundation::log::severity::message);
    const std::vector<std::pair<const char*, std::function<void()>>> forms{
        {"full",
         [&] {
             webwindow w(handler_, "u", "", 0, {}, "", Lines{}, false, webwindow_defs::TopLeft, InProcess, "", "", "",
                         "", false, 0);
         }},
        {"full UTF-16",
         [&] {
             webwindow w(handler_, u"u", "", 0, {}, u"", std::vector<std::u16string>{}, false, webwindow_defs::TopLeft,
                         InProcess, u"", u"", "", "", false, 0);
         }},
        {"certificate file",
         [&] {
             webwindow w(handler_, "u", "", 0, {}, "", std::string(), false, webwindow_defs::TopLeft, InProcess, "", "",
                         "", "", false, 0);
         }},
        {"certificate file UTF-16",
         [&] {
             webwindow w(handler_, u"u", "", 0, {}, u"", std::u16string(), false, webwindow_defs::TopLeft, InProcess,
                         u"", u"", "", "", false, 0);
         }},
        {"short",
         [&] { webwindow w(handler_, "u", {}, webwindow_defs::TopLeft, "", Lines{}, false, InProcess, "", 0); }},
        {"attaching", [&] { webwindow w(handler_, 1042, InProcess); }},
    };
    for (const auto& form : forms) {
        try {
            form.second();
            ADD_FAILURE() << form.first << " accepted mode 1";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), kRefused) << form.first;
            // The exact type is checked, so a subclass of runtime_error would fail.
            EXPECT_EQ(typeid(e), typeid(std::runtime_error)) << form.first;
        }
    }
    EXPECT_EQ(factory_->calls(), 0);
    EXPECT_EQ(manager().windowCount(), 0u);
    EXPECT_TRUE(modality.records().empty()) << "nothing registered or deregistered";
    foundation::log::set_channel_mask("webwindowmanager::modality", 0);
}

// Mode values outside the enumeration, here 7 and -1, are refused as well, through both the short
// and the attaching forms.
TEST_F(FacadeTest, AnUnknownModeIsRefusedWithoutABackEnd)
{
    EXPECT_THROW(webwindow(handler_, "u", {}, webwindow_defs::TopLeft, "", Lines{}, false,
                           static_cast<webwindow_defs::_BrowserMode>(7), "", 0),
                 std::runtime_error);
    EXPECT_THROW(webwindow(handler_, 5, static_cast<webwindow_defs::_BrowserMode>(-1)), std::runtime_error);
    EXPECT_EQ(factory_->calls(), 0);
    EXPECT_EQ(manager().windowCount(), 0u);
}

TEST_F(FacadeTest, CreationFailuresReachTheHostAsRuntimeErrorsWithTheSameText)
{
    // The factory throws a logic_error; the full and short forms rethrow it as a runtime_error
    // with the same text, while the attaching form lets it through unchanged.
    factory_->failCreation = [] {
        throw std::logic_error("Unable to launch the VESKARWindow application. The exit code was: 3");
    };
    const std::string text = "Unable to launch the VESKARWindow application. The exit code was: 3";
    try {
        webwindow w(handler_, "u", "", 0, {}, "", Lines{}, false, webwindow_defs::TopLeft, ExtProcess, "", "", "", "",
                    false, 0);
        ADD_FAILURE() << "full form did not throw";
    } catch (const std::exception& e) {
        EXPECT_EQ(typeid(e), typeid(std::runtime_error));
        EXPECT_EQ(e.what(), text);
    }
    try {
        webwindow w(handler_, "u", {}, webwindow_defs::TopLeft, "", Lines{}, false, ExtProcess, "", 0);
        ADD_FAILURE() << "short form did not throw";
    } catch (const std::exception& e) {
        EXPECT_EQ(typeid(e), typeid(std::runtime_error));
        EXPECT_EQ(e.what(), text);
    }
    // The attaching form passes the back end's exception unchanged.
    try {
        webwindow w(handler_, 1050, ExtProcess);
        ADD_FAILURE() << "attaching form did not throw";
    } catch (const std::exception& e) {
        EXPECT_EQ(typeid(e), typeid(std::logic_error));
        EXPECT_EQ(e.what(), text);
    }
    EXPECT_EQ(manager().windowCount(), 0u);
}

// Covers failures that happen after the back end exists. setResizable is called only for a
// non-resizable type such as "FixedSize", and the activation-handler call is the registration
// step. In every case the last journal line is the back end's close, the back end is destroyed and
// nothing stays registered. A close that also throws does not replace the first error.
TEST_F(FacadeTest, AFailureAfterTheBackEndExistsClosesItAndLeavesNoRegistration)
{
    struct Case {
        const char* what;
        std::function<void(qxtest::RecordingBackEnd&)> prepare;
        const char* type;
        const char* message;
    };
    const std::vector<Case> cases{
        {"resizable", [](qxtest::RecordingBackEnd& b) { b.throwOnSetResizable = true; }, "FixedSize",
         "resizable failed"},
        {"registration", [](qxtest::RecordingBackEnd& b) { b.throwOnSetActivationHandler = true; }, "Standard",
         "handler failed"},
        {"registration, close fails too",
         [](qxtest::RecordingBackEnd& b) {
             b.throwOnSetActivationHandler = true;
             b.throwOnClose = true;
         },
         "Standard", "handler failed"},
    };
    for (const auto& c : cases) {
        // Shared with the back end, which sets it when it is destroyed, so the test can see the
        // destruction after the window is gone.
        auto destroyed = std::make_shared<bool>(false);
        // Runs on each back end the factory makes, before the window uses it.
        factory_->prepare = [&](qxtest::RecordingBackEnd& b) {
            c.prepare(b);
            b.destroyed = destroyed;
        };
        journal_.clear();
        try {
            webwindow w(handler_, "u", "", 0, {}, c.type, Lines{}, false, webwindow_defs::TopLeft, ExtProcess, "", "",
                        "", "", false, 0);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        const Lines lines = journal_.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().substr(lines.back().find('.')), ".close()") << c.what;
        EXPECT_TRUE(*destroyed) << c.what;
        EXPECT_EQ(manager().windowCount(), 0u) << c.what;
    }

    // The attaching form undoes the same way and passes the error unchanged.
    factory_->prepare = [](qxtest::RecordingBackEnd& b) { b.throwOnSetActivationHandler = true; };
    journal_.clear();
    EXPECT_THROW(webwindow(handler_, 1077, ExtProcess), std::runtime_error);
    // The undo ends with the back end's close here too.
    EXPECT_EQ(journal_.lines().back().substr(journal_.lines().back().find('.')), ".close()");
    EXPECT_EQ(manager().windowCount(), 0u);
    // Cleared so that later tests get plain back ends.
    factory_->prepare = nullptr;
}

TEST_F(FacadeTest, APopUpIsTakenOverByItsIdAndDrivenLikeAnyWindow)
{
    JournalHandler popupHandler(journal_, "hp");
    auto opener = makeWindow("opener", handler_);
    opener->enablePopUpWindow();
    // The host learns of the pop-up through onWindowCreated and attaches to it.
    factory_->nextName = "popup";
    webwindow popup(popupHandler, 1042, ExtProcess);
    EXPECT_EQ(factory_->lastAttachId, 1042);
    EXPECT_EQ(&popup.getEventHandler(), &popupHandler);
    EXPECT_EQ(manager().windowCount(), 2u);
    // Attaching creates its back end by id and then registers it in the same way a created window
    // does.
    EXPECT_EQ(journal_.linesOf("popup."), (Lines{"popup.created(attach)", "popup.setWindowActivationHandler()"}));

    popup.show();
    // Making the pop-up modal reaches its back end as setWindowAsModal(1); closing it ends the
    // modality and reactivates the opener.
    manager().setDeactivateAllButThis(&popup, true);
    EXPECT_EQ(manager().modalWindows(), std::vector<webwindow*>{&popup});
    EXPECT_FALSE(journal_.linesOf("popup.setWindowAsModal(1)").empty());
    popup.close();
    EXPECT_EQ(manager().modalityLevel(), 0u);
    EXPECT_FALSE(journal_.linesOf("opener.setActivateWindow(1)").empty());
    opener->close();
}

// close() deregisters and then closes the back end. A second close reaches the back end again
// without touching the registry. Destruction deletes the back end without a third close, so the
// journal stays at two lines.
TEST_F(FacadeTest, CloseDeregistersThenClosesAndDestroyDeletesWithoutClosingAgain)
{
    auto destroyed = std::make_shared<bool>(false);
    factory_->prepare = [&](qxtest::RecordingBackEnd& b) { b.destroyed = destroyed; };
    auto window = makeWindow("A", handler_);
    factory_->prepare = nullptr;
    journal_.clear();
    window->close();
    EXPECT_EQ(manager().windowCount(), 0u);
    EXPECT_EQ(journal_.lines(), Lines{"A.close()"});
    window->close();  // again: the back end is asked again, the registry is untouched
    EXPECT_EQ(journal_.lines(), (Lines{"A.close()", "A.close()"}));
    window.reset();
    EXPECT_TRUE(*destroyed);
    EXPECT_EQ(journal_.lines().size(), 2u);
}

TEST_F(FacadeTest, DestroyingWithoutCloseDeregistersAndLaterRequestsDoNotReachIt)
{
    auto a = makeWindow("A", handler_);
    JournalHandler other(journal_, "hB");
    auto b2 = makeWindow("B", other);
    // Destroying an open window only deregisters it: the back end is not closed, and the manager's
    // later broadcasts never reach it.
    a.reset();
    EXPECT_EQ(manager().windowCount(), 1u);
    EXPECT_TRUE(journal_.linesOf("A.close()").empty()) << "destroying does not close the back end";
    journal_.clear();
    manager().setActivateAllWindows(false);
    manager().setDeactivateAllButThis(b2.get(), true);
    manager().setDeactivateAllButThis(b2.get(), false);
    EXPECT_TRUE(journal_.linesOf("A.").empty());
    b2->close();
}

// Each call is forwarded as exactly one back-end call with its arguments. UTF-16 arguments are
// journaled as "u16:" followed by their UTF-8 text, and setIcon hands back the back end's return
// value.
TEST_F(FacadeTest, EveryOperationIsForwardedWithItsArguments)
{
    auto window = makeWindow("A", handler_);
    journal_.clear();
    struct Op {
        std::function<void(webwindow&)> call;
        std::string expected;
    };
    const std::vector<Op> ops{
        {[](webwindow& w) { w.setURL(u"https://\u00e9/"); }, "A.setURL(u16:https://\xc3\xa9/)"},
        {[](webwindow& w) { w.setURL(std::string("https://x/")); }, "A.setURL(https://x/)"},
        {[](webwindow& w) { w.setZoomLevel(-2); }, "A.setZoomLevel(-2)"},
        {[](webwindow& w) { EXPECT_EQ(w.setIcon(u"/i.png"), 7); }, "A.setIcon(u16:/i.png)"},
        {[](webwindow& w) { EXPECT_EQ(w.setIcon(std::string("/j.png")), 8); }, "A.setIcon(/j.png)"},
        {[](webwindow& w) { w.setTitle("T"); }, "A.setTitle(T)"},
        {[](webwindow& w) { w.setPosition(1, 2, 3, 4); }, "A.setPosition(1,2,3,4)"},
        {[](webwindow& w) { w.setOuterPosition(5, 6, 7, 8); }, "A.setOuterPosition(5,6,7,8)"},
        {[](webwindow& w) { w.minimize(); }, "A.minimize()"},
        {[](webwindow& w) { w.maximize(); }, "A.maximize()"},
        {[](webwindow& w) { w.fullscreen(); }, "A.fullscreen()"},
        {[](webwindow& w) { w.bringToFront(99); }, "A.bringToFront(99)"},
        {[](webwindow& w) { w.restore(); }, "A.restore()"},
        {[](webwindow& w) { w.show(); }, "A.show()"},
        {[](webwindow& w) { w.hide(); }, "A.hide()"},
        {[](webwindow& w) { w.executeJS("1+1"); }, "A.executeJS(1+1)"},
        {[](webwindow& w) { w.stopDownload(); }, "A.stopDownload()"},
        {[](webwindow& w) { w.setDownloadLocation("/d"); }, "A.setDownloadLocation(/d)"},
        {[](webwindow& w) { w.setActivateWindow(true); }, "A.setActivateWindow(1)"},
        {[](webwindow& w) { w.setAllWindowsActivated(false); }, "A.setAllWindowsActivated(0)"},
        {[](webwindow& w) { w.setWindowAsModal(true); }, "A.setWindowAsModal(1)"},
        {[](webwindow& w) { w.setMaxSize(800, 600); }, "A.setMaxSize(800,600)"},
        {[](webwindow& w) { w.setMinSize(80, 60); }, "A.setMinSize(80,60)"},
        {[](webwindow& w) { w.setResizable(true); }, "A.setResizable(1)"},
        {[](webwindow& w) { w.enableDND(false); }, "A.enableDND(0)"},
        {[](webwindow& w) { w.enablePopUpWindow(); }, "A.enablePopUpWindow()"},
        {[](webwindow& w) { w.setAlwaysOnTop(true); }, "A.setAlwaysOnTop(1)"},
        {[](webwindow& w) { w.getScreenshot(); }, "A.getScreenshot()"},
        {[](webwindow& w) { w.printToPDF("/o.pdf"); }, "A.printToPDF(/o.pdf)"},
        {[](webwindow& w) { w.getPosition(); }, "A.getPosition()"},
        {[](webwindow& w) { w.getOuterPosition(); }, "A.getOuterPosition()"},
        {[](webwindow& w) { w.setWindowActivationHandler(nullptr); }, "A.setWindowActivationHandler()"},
    };
    for (const auto& op : ops) {
        // Cleared before each call, so the journal must hold exactly the one expected line.
        journal_.clear();
        op.call(*window);
        EXPECT_EQ(journal_.lines(), Lines{op.expected});
    }
    window->close();
}

// Calling initWebWindow again swaps in a new back end ("A2") but keeps the window's registration
// and its inactive state. Later broadcasts therefore reach only A2.
TEST_F(FacadeTest, InitializingAgainReplacesTheBackEndAndKeepsTheRegistration)
{
    auto window = makeWindow("A", handler_);
    manager().setActivateWindow(window.get(), false);
    factory_->nextName = "A2";
    window->initWebWindow(handler_, "u2", "", 0, {}, "", Lines{}, false, webwindow_defs::TopLeft, ExtProcess, "", "",
                          "", "", false, 0);
    EXPECT_EQ(manager().windowCount(), 1u);
    webwindowManager::ModalityInfo info;
    ASSERT_TRUE(manager().modalityInfo(window.get(), info));
    EXPECT_FALSE(info.isActive);
    journal_.clear();
    manager().setActivateAllWindows(true);
    EXPECT_TRUE(journal_.linesOf("A.").empty());
    EXPECT_FALSE(journal_.linesOf("A2.setActivateWindow(1)").empty());
    window->close();
}

}  // namespace
