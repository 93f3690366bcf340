// ClientHandler against loopback servers with the real engine: downloads
// through the save dialog, failed downloads, and proxies asking for
// credentials.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include "chooser_driver.h"
#include "engine_test_support.h"
#include "include/cef_request_context.h"
#include "qxtest/scripted_server.h"

using qxtest::ScriptedServer;

namespace {

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

// NetworkNotifier adds the answers that the network paths ask the host for: proxy credentials,
// counted on each request, and a certificate check that records each certificate offered.
class NetworkNotifier : public RecordingNotifier {
public:
    // Asked on the IO thread.
    std::pair<std::string, std::string> getProxyCredentials() override
    {
        // Atomic because it is incremented on the IO thread while the test thread polls it in
        // WAIT_FOR.
        ++credentialQueries;
        // The user name is fixed. The password defaults to "wrong" unless a test sets the one the
        // proxy accepts.
        return {"puser", password};
    }
    bool isCertificateAllowed(std::string certificate) override
    {
        certificates.push_back(certificate);
        // A certificate is allowed only when it is exactly equal to allowedCertificate.
        return certificate == allowedCertificate;
    }

    std::atomic<int> credentialQueries{0};
    std::string password = "wrong";
    std::string allowedCertificate;
    std::vector<std::string> certificates;
};

class ClientHandlerNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary X11 window is the parent that createBrowser attaches each browser to.
        temp_.reset(new client::TempWindowX11());
        notifier_ = new NetworkNotifier();
        handler_ = new ClientHandler(notifier_.get());
        folder_ = tempFolder();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override
    {
        // The main browser is closed while the handler and notifier are still held. Only then are
        // they dropped, and the window last.
        closeMainBrowser(*handler_, *notifier_);
        handler_ = nullptr;
        notifier_ = nullptr;
        // The window is reset only after the browser on it has closed.
        temp_.reset();
        if (!folder_.empty())
            qxtest::removeTree(folder_);
    }

    bool createBrowser(const std::string& url, CefRefPtr<CefRequestContext> context = nullptr)
    {
        CefWindowInfo info;
        // Each browser is a 400 by 300 child of the temporary window. A null context means the
        // engine's global request context.
        info.SetAsChild(client::TempWindowX11::GetWindowHandle(), CefRect(0, 0, 400, 300));
        CefBrowserSettings settings;
        return CefBrowserHost::CreateBrowser(info, handler_.get(), url, settings, context);
    }

    // A request context whose every request goes through |proxy|.
    static CefRefPtr<CefRequestContext> throughProxy(const ScriptedServer& proxy)
    {
        CefRequestContextSettings contextSettings;
        CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(contextSettings, nullptr);
        CefRefPtr<CefDictionaryValue> proxySettings = CefDictionaryValue::Create();
        proxySettings->SetString("mode", "fixed_servers");
        proxySettings->SetString("server", "127.0.0.1:" + std::to_string(proxy.port()));
        CefRefPtr<CefValue> value = CefValue::Create();
        value->SetDictionary(proxySettings);
        CefString error;
        // If the preference is refused, the engine's error text is shown with the failure.
        EXPECT_TRUE(context->SetPreference("proxy", value, error)) << error.ToString();
        return context;
    }

    // The user accepts the save dialog once it proposes |path| (an accept
    // before the dialog has filled in its name is not taken).
    static bwtest::ChooserDriver acceptWhenProposing(const std::string& path)
    {
        return bwtest::ChooserDriver([path](GtkFileChooser* chooser, GtkDialog* dialog) {
            // Returning false keeps the driver waiting until the dialog proposes exactly this
            // path.
            if (bwtest::TakeString(gtk_file_chooser_get_filename(chooser)) != path)
                return false;
            gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
            return true;
        });
    }

    static std::string askForCredentials()
    {
        // A 407 with a Basic Proxy-Authenticate header makes the engine ask the handler for
        // credentials.
        return ScriptedServer::Response(407, "Proxy Authentication Required", "text/html", "<title>no</title>",
                                        "Proxy-Authenticate: Basic realm=\"proxy\"\r\n");
    }

    static std::string attachment(const std::string& name, const std::string& body, std::size_t claimedLength)
    {
        // claimedLength may exceed the body's size. With Connection: close, the server then hangs
        // up early and the transfer breaks.
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
               "Content-Disposition: attachment; filename=\"" +
               name +
               "\"\r\n"
               "Content-Length: " +
               std::to_string(claimedLength) + "\r\nConnection: close\r\n\r\n" + body;
    }

    std::unique_ptr<client::TempWindowX11> temp_;
    CefRefPtr<NetworkNotifier> notifier_;
    CefRefPtr<ClientHandler> handler_;
    std::string folder_;
};

TEST_F(ClientHandlerNetworkTest, SaveDialogProposesTheHostFolderAndAPlainName)
{
    const std::string body(5000, 'x');
    ScriptedServer server([&](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // The server suggests "../../escape.bin". The dialog must propose the host folder with
        // only the plain name.
        c.Write(attachment("../../escape.bin", body, body.size()));
    });
    handler_->setDownloadDirectory(folder_);
    const std::string path = folder_ + "/escape.bin";
    bwtest::ChooserDriver save = acceptWhenProposing(path);
    ASSERT_TRUE(createBrowser(server.Url("/file")));
    WAIT_FOR(notifier_->hasDownload("downloadFinished " + path));
    EXPECT_TRUE(save.answered());
    // No file is chosen when the download starts.
    EXPECT_EQ(notifier_->downloads.front(), "downloadStarting ");
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    // Opening with ate puts the position at the end, so tellg gives the saved size: all 5000
    // bytes.
    EXPECT_EQ(static_cast<long>(file.tellg()), 5000L);
    struct stat st;
    // Nothing is written above the folder, so the ".." in the suggested name escaped nothing.
    EXPECT_NE(stat((folder_ + "/../escape.bin").c_str(), &st), 0);
}

TEST_F(ClientHandlerNetworkTest, BrokenDownloadIsReportedWithItsFile)
{
    // The server promises more than it sends and hangs up.
    ScriptedServer server([&](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // 100 bytes are sent against a claimed 100000, so the download breaks instead of
        // finishing.
        c.Write(attachment("cut.bin", std::string(100, 'y'), 100000));
    });
    handler_->setDownloadDirectory(folder_);
    const std::string path = folder_ + "/cut.bin";
    bwtest::ChooserDriver save = acceptWhenProposing(path);
    ASSERT_TRUE(createBrowser(server.Url("/file")));
    WAIT_FOR(notifier_->hasDownload("downloadCancelled " + path));
    EXPECT_FALSE(notifier_->hasDownload("downloadFinished " + path));
}

// How a download ends that the host stops or the user cancels: each with
// one "downloadCancelled" and no file left where it was to be saved.
TEST_F(ClientHandlerNetworkTest, AStoppedOrCancelledDownloadEndsOnceAndLeavesNoFile)
{
    // A large body keeps the download running long enough to be stopped or cancelled.
    const std::string body(200000, 'z');
    ScriptedServer server([&](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        c.Write(attachment("kept.bin", body, body.size()));
    });
    handler_->setDownloadDirectory(folder_);
    const std::string path = folder_ + "/kept.bin";
    enum class How { StopWhileTheDialogIsOpen, UserCancelsTheDialog, StoppedThenTheUserSaves };
    // A data page gives the handler a main browser. Each round then starts its download from that
    // page's frame.
    ASSERT_TRUE(createBrowser("data:text/html,<title>start</title>"));
    WAIT_FOR(handler_->mainBrowser() && !handler_->isLoading());
    for (const How how : {How::StopWhileTheDialogIsOpen, How::UserCancelsTheDialog, How::StoppedThenTheUserSaves}) {
        SCOPED_TRACE(static_cast<int>(how));
        notifier_->downloads.clear();
        // Only the third case sets the stop flag before the download starts. The first case sets
        // it from inside the open dialog.
        handler_->setStopDownload(how == How::StoppedThenTheUserSaves);
        bwtest::ChooserDriver save([&](GtkFileChooser* chooser, GtkDialog* dialog) {
            if (bwtest::TakeString(gtk_file_chooser_get_filename(chooser)) != path)
                return false;
            if (how == How::StopWhileTheDialogIsOpen) {
                // As the host's stopDownload, in the dialog's loop: the dialog
                // must close by itself (the driver gives up on it otherwise).
                handler_->setStopDownload(true);
                return false;
            }
            gtk_dialog_response(dialog,
                                how == How::UserCancelsTheDialog ? GTK_RESPONSE_DELETE_EVENT : GTK_RESPONSE_ACCEPT);
            return true;
        });
        // Loading the attachment in the main frame starts a download, which opens the save dialog.
        handler_->mainBrowser()->GetMainFrame()->LoadURL(server.Url("/f"));
        WAIT_FOR(notifier_->hasDownload("downloadCancelled "));
        EXPECT_TRUE(save.seen());
        EXPECT_FALSE(save.gaveUp());
        // The dialog is gone, the download ended once, and nothing is on disk.
        WAIT_FOR(bwtest::VisibleToplevels(GTK_TYPE_FILE_CHOOSER_DIALOG).empty());
        // Every download event except "downloadStarting " counts. Exactly one such event means the
        // download ended once.
        EXPECT_EQ(
            std::count_if(notifier_->downloads.begin(), notifier_->downloads.end(),
                          [](const std::string& d) { return d.rfind("download", 0) == 0 && d != "downloadStarting "; }),
            1)
            << ::testing::PrintToString(notifier_->downloads);
        EXPECT_FALSE(notifier_->hasDownload("downloadFinished " + path));
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "a cancelled download left its file";
    }
    handler_->setStopDownload(false);
}

TEST_F(ClientHandlerNetworkTest, RefusedProxyCredentialsAreNotOfferedAgain)
{
    std::mutex m;
    int withCredentials = 0;
    ScriptedServer proxy([&](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
        // The proxy challenges every request. It counts only the requests that carried
        // Proxy-Authorization.
        if (!r.Header("proxy-authorization").empty()) {
            std::lock_guard<std::mutex> lock(m);
            ++withCredentials;
        }
        c.Write(askForCredentials());
    });
    ASSERT_TRUE(createBrowser("http://far-away.test/doc", throughProxy(proxy)));
    // Asked once and answered; asked again for the same credentials and
    // cancelled, which ends the load.
    // (The load is under way from the first challenge on.)
    WAIT_FOR(notifier_->credentialQueries == 2 && !handler_->isLoading());
    std::lock_guard<std::mutex> lock(m);
    // Only one request carried the credentials: the ones refused the first time were not sent
    // again.
    EXPECT_EQ(withCredentials, 1);
}

TEST_F(ClientHandlerNetworkTest, AProxyThatAsksAgainAfterASuccessIsAnsweredAgain)
{
    // "puser:secret"
    const std::string good = "Basic cHVzZXI6c2VjcmV0";
    std::mutex m;
    bool forgetNext = false;  // the proxy forgets the session after a success
    std::vector<std::string> seen;
    // The proxy accepts only the good header, and it forgets after each success. The next request
    // is challenged even if it carries the same credentials.
    ScriptedServer proxy([&](const ScriptedServer::Request& r, ScriptedServer::Conn& c) {
        std::unique_lock<std::mutex> lock(m);
        const bool offered = r.Header("proxy-authorization") == good;
        seen.push_back(r.target + (offered ? " +" : " -"));
        if (!offered || forgetNext) {
            forgetNext = false;
            lock.unlock();
            c.Write(askForCredentials());
            return;
        }
        forgetNext = true;
        const std::string title = r.target.find("two") != std::string::npos ? "second page" : "first page";
        lock.unlock();
        c.Write(ScriptedServer::Response(200, "OK", "text/html", "<title>" + title + "</title>"));
    });
    notifier_->password = "secret";
    ASSERT_TRUE(createBrowser("http://far-away.test/one", throughProxy(proxy)));
    WAIT_FOR(notifier_->hasTitle("first page"));
    // The first page needed at least one credential query, and its count is kept for comparison.
    const int asked = notifier_->credentialQueries;
    EXPECT_GE(asked, 1);

    handler_->mainBrowser()->GetMainFrame()->LoadURL("http://far-away.test/two");
    WAIT_FOR(notifier_->hasTitle("second page"));
    // The second page needed a further query after the earlier success.
    EXPECT_GT(notifier_->credentialQueries, asked);
    std::lock_guard<std::mutex> lock(m);
    std::string trace;
    for (const std::string& line : seen)
        trace += line + "\n";
    // The second page's request reached the proxy carrying the accepted credentials.
    EXPECT_NE(trace.find("far-away.test/two +"), std::string::npos) << trace;
}

TEST_F(ClientHandlerNetworkTest, UntrustedCertificateLoadsOnlyWhenTheHostAllowsIt)
{
    ScriptedServer server(
        [&](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
            c.Write(ScriptedServer::Response(200, "OK", "text/html", "<title>secure page</title>"));
        },
        true);
    ASSERT_TRUE(server.tls_ready());
    // The host sees the certificate as PEM without line breaks.
    std::string pem = qxtest::TestCertificatePem();
    // Line breaks are removed so the PEM matches the form the host is given.
    pem.erase(std::remove(pem.begin(), pem.end(), '\n'), pem.end());

    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        // The second round first force-closes the previous browser. It waits for the close report
        // and releases the old handler's references before building a new handler and notifier.
        if (handler_->mainBrowser()) {
            handler_->mainBrowser()->GetHost()->CloseBrowser(true);
            WAIT_FOR(notifier_->closed > 0);
            handler_->ReleaseWindowReferences();
        }
        notifier_ = new NetworkNotifier();
        handler_ = new ClientHandler(notifier_.get());
        notifier_->allowedCertificate = allowed ? pem : std::string("other");
        CefRequestContextSettings contextSettings;
        // Each round gets a request context of its own instead of the global one.
        ASSERT_TRUE(createBrowser(server.Url("/"), CefRequestContext::CreateContext(contextSettings, nullptr)));
        if (allowed) {
            WAIT_FOR(notifier_->hasTitle("secure page"));
        } else {
            // Refused: the frame shows the error page instead.
            WAIT_FOR(!notifier_->finished.empty() && notifier_->finished.back().rfind("error://", 0) == 0);
            EXPECT_FALSE(notifier_->hasTitle("secure page"));
        }
        ASSERT_FALSE(notifier_->certificates.empty());
        // The first certificate handed to the host is the server's, as PEM without line breaks.
        EXPECT_EQ(notifier_->certificates.front(), pem);
    }
}

}  // namespace
