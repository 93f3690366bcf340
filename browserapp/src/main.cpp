// VESKARWindow: the browser process, stand-alone or driven by a host over its
// standard input and output.

#include "veskar_interface.h"  // first: its protocol-buffer headers clash with Xlib macros

#include <Poco/Path.h>
#include <X11/Xlib.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app_settings.h"
#include "cefclient_utils.h"
#include "client_app.h"
#include "include/base/cef_logging.h"
#include "include/cef_app.h"
#include "include/cef_engine_layer.h"
#include "main_message_loop.h"
#include "native_window.h"
#include "names.h"
#include "stale_folders.h"
#include "startup_options.h"
#include "veskar_interface.h"
#include "window_event_handler.h"

namespace {

// How long SIGTERM waits for the windows to close before the loop ends anyway.
constexpr guint kTerminationGraceMs = 3000;

// A private copy of argv for GTK, which removes the options it consumes.
class ArgvCopy {
public:
    ArgvCopy(int argc, char** argv) : strings_(argv, argv + argc)
    {
        for (auto& s : strings_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
        argc_ = argc;
    }
    int* argc() { return &argc_; }
    char*** argv()
    {
        raw_ = pointers_.data();
        return &raw_;
    }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
    char** raw_ = nullptr;
    int argc_ = 0;
};

int onXError(Display*, XErrorEvent* event)
{
    LOG(WARNING) << "X error received: type " << event->type << ", serial " << event->serial << ", error_code "
                 << static_cast<int>(event->error_code) << ", request_code " << static_cast<int>(event->request_code)
                 << ", minor_code " << static_cast<int>(event->minor_code);
    return 0;
}

int onXIOError(Display*)
{
    return 0;
}

gboolean quitLoop(gpointer)
{
    CefQuitMessageLoop();
    return G_SOURCE_REMOVE;
}

// SIGTERM arrives here on the UI thread (GLib turns the signal into an event):
// close every window, and end the loop once they are gone or after a grace time.
gboolean onTermination(gpointer)
{
    LOG(INFO) << "SIGTERM received; closing every window";
    client::veskar_interface* link = client::veskar_interface::getInstance();
    if (link->windowCount() == 0) {
        CefQuitMessageLoop();
    } else {
        link->closeAllWindows();
        g_timeout_add(kTerminationGraceMs, quitLoop, nullptr);
    }
    return G_SOURCE_CONTINUE;
}

gboolean onInterrupt(gpointer)
{
    return G_SOURCE_CONTINUE;
}

int fail(const std::string& text)
{
    std::cerr << "VESKARWindow: " << text << std::endl;
    return cefclient_utils::kExitBadSwitch;
}

}  // namespace

int main(int argc, char* argv[])
{
    ArgvCopy gtkArgs(argc, argv);
    AppInitCommandLine(argc, argv);

    CefRefPtr<ClientApp> app(new ClientApp());
    CefMainArgs mainArgs(argc, argv);
    const int subprocessResult = CefExecuteProcess(mainArgs, app.get(), nullptr);
    if (subprocessResult >= 0)
        return subprocessResult;

    char cwd[512];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return -1;

    // Check every switch before anything is created, so a bad value leaves no
    // half-started process behind.
    CefRefPtr<CefCommandLine> commandLine = AppGetCommandLine();
    const bool hostMode = commandLine->HasSwitch("from-webwindow");
    std::string error;
    browserapp::WindowRect rect{0, 0, 800, 600};
    bool visible = true;
    std::string url = browserapp::defaultStartUrl();
    if (hostMode) {
        if (commandLine->HasSwitch("processid") &&
            !browserapp::parseProcessId(commandLine->GetSwitchValue("processid").ToString(), &error)) {
            return fail(error);
        }
    } else {
        if (commandLine->HasSwitch(cefclient::kUrl))
            url = commandLine->GetSwitchValue(cefclient::kUrl).ToString();
        if (commandLine->HasSwitch(cefclient::kPosition)) {
            auto parsed =
                browserapp::parsePosition(commandLine->GetSwitchValue(cefclient::kPosition).ToString(), &error);
            if (!parsed)
                return fail(error);
            rect = *parsed;
        }
        if (commandLine->HasSwitch(cefclient::kVisible)) {
            auto parsed = browserapp::parseVisible(commandLine->GetSwitchValue(cefclient::kVisible).ToString(), &error);
            if (!parsed)
                return fail(error);
            visible = *parsed;
        }
    }

    // A host that has gone must not take this process with it on the next write.
    cefclient_utils::ignoreSigpipeForProcess();

    CefSettings settings;
    settings.no_sandbox = 1;
    AppGetSettings(settings);
    // Alone, standard error is the user's terminal: the log stays off unless
    // the environment asks for a level or a file (a host reads it as its
    // channel).
    if (!hostMode && settings.log_severity == LOGSEVERITY_DEFAULT && CefString(&settings.log_file).empty())
        settings.log_severity = LOGSEVERITY_DISABLE;
    std::string dir;
    if (GetResourceDir(dir))
        CefString(&settings.resources_dir_path) = dir;
    if (GetLocaleDir(dir))
        CefString(&settings.locales_dir_path) = dir;

    auto mainLoop = std::make_unique<client::MainMessageLoopStd>();
    if (!AppInitialize(mainArgs, settings, app, nullptr)) {
        std::cerr << "VESKARWindow: the browser engine failed to initialise" << std::endl;
        return cefclient_utils::kExitEngineFailed;
    }
    gtk_init(gtkArgs.argc(), gtkArgs.argv());

    client::veskar_interface* link = client::veskar_interface::getInstance();
    link->createTempWindow();
    // Cache folders of earlier browser processes that were killed.
    cefclient_utils::removeStaleOwnedFolders(Poco::Path::temp(), "veskar-cache-");

    if (!hostMode) {
        scoped_refptr<WindowEventHandler> handler(new WindowEventHandler());
        handler->setId(1);
        scoped_refptr<NativeWindow> window = NativeWindow::makeNativeWindow(1, handler.get(), "", 0);
        link->addWindow(CefRefPtr<NativeWindow>(window.get()), handler);
        window->newWindow(url, CefRect(rect.x, rect.y, rect.width, rect.height), visible, "Standard", "", false);
    }

    g_unix_signal_add(SIGINT, onInterrupt, nullptr);
    g_unix_signal_add(SIGTERM, onTermination, nullptr);
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);

    link->startPipeLink();
    const int result = mainLoop->Run();

    // Nothing may reach the engine once it is shut down: stop the reader and
    // the host watch, let the windows go and drop the temporary window first.
    link->stopPipeLink();
    link->clearWindows();
    link->destroyTempWindow();
    mainLoop.reset();
    CefShutdown();
    commandLine = nullptr;
    app = nullptr;
    return result;
}
