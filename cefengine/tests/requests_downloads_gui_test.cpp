// Downloads: the save dialog, cancelling and interrupted transfers (run under xvfb-run;
// the program's main is in requests_gui_main.cpp).

#include <sys/stat.h>

#include <atomic>
#include <string>

#include "include/wrapper/cef_closure_task.h"
#include "tests/requests_test_client.h"

namespace {

using namespace requests_test;

off_t FileSize(const std::string& path)
{
    struct stat st;
    // Returns -1 when stat fails, such as when the file was never written.
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(Downloads, SaveDialogGoesThroughTheDialogHandler)
{
    ScriptedServer server([](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // A 3000-byte body whose Content-Disposition names the file, so the suggested name must be
        // report.bin.
        c.Write(ScriptedServer::Response(200, "OK", "application/octet-stream", std::string(3000, 'd'),
                                         "Content-Disposition: attachment; filename=\"report.bin\"\r\n"));
    });
    qxtest::TempDir dir("cefengine-req-");
    CefRefPtr<Client> client = new Client();
    client->download_path = dir.path() + "/proposed.bin";
    // The path offered is passed on as the save dialog's default path, and the dialog flag sends
    // the choice through the client's file dialog handler.
    client->download_dialog = true;
    Open(client, DataUrl(Page("Start")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    client->browser->GetHost()->StartDownload(server.Url("/report"));
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    EXPECT_EQ("report.bin", client->suggested_name);
    ASSERT_EQ(1u, client->file_modes.size());
    // The mode holds the dialog type in its low bits and option flags above, so the type is masked
    // out before comparing and the overwrite prompt is tested as a flag.
    EXPECT_EQ(FILE_DIALOG_SAVE, client->file_modes[0] & FILE_DIALOG_TYPE_MASK);
    EXPECT_TRUE(client->file_modes[0] & FILE_DIALOG_OVERWRITEPROMPT_FLAG);
    EXPECT_EQ(dir.path() + "/proposed.bin", client->file_default_path);
    std::string chosen = dir.path() + "/chosen.bin";
    CefRefPtr<CefFileDialogCallback> cb = client->file_callback;
    client->file_callback = nullptr;
    // The chosen path is given from the IO thread, after OnFileDialog has returned.
    CefPostTask(TID_IO, base::Bind([](CefRefPtr<CefFileDialogCallback> c,
                                      std::string path) { c->Continue(0, {CefString(path)}); },
                                   cb, chosen));
    QX_WAIT_FOR(client->download_complete || client->download_canceled, kTimeout);
    EXPECT_TRUE(client->download_complete);
    EXPECT_FALSE(client->download_canceled);
    EXPECT_EQ(chosen, client->full_path);
    // The whole body, 3000 bytes, must be written at the chosen path and not the proposed one.
    EXPECT_EQ(3000, FileSize(chosen));
    // A cancelled save dialog cancels the download.
    client->download_complete = false;
    client->browser->GetHost()->StartDownload(server.Url("/report"));
    QX_WAIT_FOR(client->file_callback != nullptr, kTimeout);
    client->file_callback->Cancel();
    client->file_callback = nullptr;
    // Cancelling the save dialog must cancel the download it was opened for.
    QX_WAIT_FOR(client->download_canceled, kTimeout);
    EXPECT_FALSE(client->download_complete);
    CloseAndWait(client);
}

TEST(Downloads, ItemCallbackCancelsARunningDownload)
{
    std::atomic<bool> peer_gone{false};
    ScriptedServer server([&](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // Announces far more than it sends, then trickles until the client goes.
        c.Write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 100000000\r\nConnection: close\r\n\r\n");
        while (!c.stopping()) {
            if (!c.Write(std::string(4096, 'x'))) {
                // A failed write means the client closed the connection, which the test waits for
                // after the cancel.
                peer_gone = true;
                return;
            }
            g_usleep(20000);
        }
    });
    qxtest::TempDir dir("cefengine-req-");
    CefRefPtr<Client> client = new Client();
    client->download_path = dir.path() + "/big.bin";
    // The client is set to cancel the download through its item callback once bytes have arrived.
    client->cancel_downloads = true;
    Open(client, DataUrl(Page("Start")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    client->browser->GetHost()->StartDownload(server.Url("/big"));
    QX_WAIT_FOR(client->download_canceled, kTimeout);
    EXPECT_FALSE(client->download_complete);
    // A cancel from the client must end the download as cancelled, not interrupted.
    EXPECT_FALSE(client->download_interrupted);
    EXPECT_GT(client->received, 0);
    QX_WAIT_FOR(peer_gone.load(), kTimeout);
    CloseAndWait(client);
}

TEST(Downloads, ServerDroppingTheConnectionInterrupts)
{
    ScriptedServer server([](const ScriptedServer::Request&, ScriptedServer::Conn& c) {
        // Sends 1000 of the 50000 bytes promised and returns, closing the connection, so the
        // transfer ends short and must be reported as interrupted.
        c.Write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 50000\r\nConnection: close\r\n\r\n" +
            std::string(1000, 'x'));
    });
    qxtest::TempDir dir("cefengine-req-");
    CefRefPtr<Client> client = new Client();
    client->download_path = dir.path() + "/cut.bin";
    Open(client, DataUrl(Page("Start")));
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    client->browser->GetHost()->StartDownload(server.Url("/cut"));
    QX_WAIT_FOR(client->download_interrupted || client->download_complete || client->download_canceled, kTimeout);
    EXPECT_TRUE(client->download_interrupted);
    EXPECT_FALSE(client->download_complete);
    EXPECT_FALSE(client->download_canceled);
    CloseAndWait(client);
}

}  // namespace
