// Context menu, keys, developer tools and file drags (run under xvfb-run;
// the program's main is in requests_gui_main.cpp).

#include <gdk/gdkkeysyms.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/requests_test_client.h"

namespace {

using namespace requests_test;
using qxtest::PressKey;

// A visible pop-up menu window of this process, if any.
bool MenuShown()
{
    bool shown = false;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
        if (gtk_widget_get_visible(w) && child && GTK_IS_MENU(child))
            shown = true;
    }
    g_list_free(tops);
    return shown;
}

void PopDownMenus()
{
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
        if (child && GTK_IS_MENU(child))
            gtk_menu_popdown(GTK_MENU(child));
    }
    g_list_free(tops);
}

TEST(Input, ClearedContextMenuShowsNoMenu)
{
    TestWindow w;
    CefRefPtr<Client> client = new Client();
    Open(client,
         DataUrl(Page("Menu",
                      "<a href='http://127.0.0.1:1/x' style='display:block;"
                      "width:100%;height:400px'>link</a>")),
         w.xid());
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    WebKitWebView* view = ViewOf(client->browser);
    ASSERT_NE(nullptr, view);
    // Every menu the toolkit shows, the engine's included.
    int menus_shown = 0;
    cefengine_test::EmissionWatch shows(GTK_TYPE_WIDGET, "show", [&](guint, const GValue* params) {
        if (GTK_IS_MENU(g_value_get_object(&params[0])))
            ++menus_shown;
    });
    Click(GTK_WIDGET(view), 50, 50, 3);
    QX_WAIT_FOR(client->menus == 1, kTimeout);
    EXPECT_GT(client->menu_items, 0);
    EXPECT_TRUE(client->menu_flags & CM_TYPEFLAG_LINK);
    EXPECT_EQ("http://127.0.0.1:1/x", client->menu_link);
    EXPECT_FALSE(MenuShown());
    // Kept items do show the engine's menu; a menu of the first click would
    // have come before it (and taken the second click).
    client->clear_menu = false;
    Click(GTK_WIDGET(view), 50, 50, 3);
    QX_WAIT_FOR(client->menus == 2, kTimeout);
    QX_WAIT_FOR(MenuShown(), kTimeout);
    EXPECT_EQ(1, menus_shown);
    PopDownMenus();
    CloseAndWait(client);
}

TEST(Input, PreKeyEventSeesKeysBeforeThePage)
{
    TestWindow w;
    CefRefPtr<Client> client = new Client();
    Open(client,
         DataUrl(Page("Keys",
                      "<script>document.addEventListener('keydown', function(e) {"
                      "document.title = 'page:' + e.key; });</script>")),
         w.xid());
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    WebKitWebView* view = ViewOf(client->browser);
    ASSERT_NE(nullptr, view);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    // Swallowed by OnPreKeyEvent: the page never sees it.
    client->swallow_key = 'A';
    PressKey(GTK_WIDGET(view), GDK_KEY_a);
    QX_WAIT_FOR(client->pre_keys.size() >= 2, kTimeout);
    EXPECT_EQ(KEYEVENT_RAWKEYDOWN, client->pre_keys[0].type);
    EXPECT_EQ('A', client->pre_keys[0].windows_key_code);
    EXPECT_EQ(static_cast<char16>('a'), client->pre_keys[0].character);
    EXPECT_EQ(KEYEVENT_KEYUP, client->pre_keys[1].type);
    // Passed on: the page gets it.
    PressKey(GTK_WIDGET(view), GDK_KEY_b);
    QX_WAIT_FOR(client->title == "page:b", kTimeout);
    size_t downs = 0, a_downs = 0;
    for (auto& k : client->pre_keys) {
        downs += k.type == KEYEVENT_RAWKEYDOWN && k.windows_key_code == 'B';
        a_downs += k.type == KEYEVENT_RAWKEYDOWN && k.windows_key_code == 'A';
    }
    EXPECT_EQ(1u, downs);
    EXPECT_EQ(1u, a_downs);
    // The page did not consume "b": it reaches OnKeyEvent after the page.
    QX_WAIT_FOR(!client->keys.empty(), kTimeout);
    EXPECT_EQ('B', client->keys[0].windows_key_code);
    for (auto& k : client->keys)
        EXPECT_NE('A', k.windows_key_code);
    CloseAndWait(client);
}

TEST(Input, DevToolsOpenInAWindowOfTheirOwn)
{
    TestWindow w;
    CefRefPtr<Client> client = new Client();
    Open(client, DataUrl(Page("Inspect")), w.xid());
    QX_WAIT_FOR(client->load_ends >= 1, kTimeout);
    CefRefPtr<CefBrowserHost> host = client->browser->GetHost();
    EXPECT_FALSE(host->HasDevTools());
    CefWindowInfo info;
    CefBrowserSettings settings;
    host->ShowDevTools(info, client.get(), settings, CefPoint(0, 0));
    QX_WAIT_FOR(host->HasDevTools(), kTimeout);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(ViewOf(client->browser));
    EXPECT_FALSE(webkit_web_inspector_is_attached(inspector));
    host->CloseDevTools();
    QX_WAIT_FOR(!host->HasDevTools(), kTimeout);
    CloseAndWait(client);
}

// Runs xdotool with |commands| to its end (the loop runs meanwhile).
bool Xdotool(const std::string& commands)
{
    std::string cmd = "xdotool " + commands;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(cmd.c_str(), nullptr, &argv, nullptr))
        return false;
    GPid pid = 0;
    bool ok =
        g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                      nullptr, nullptr, &pid, nullptr);
    g_strfreev(argv);
    if (!ok)
        return false;
    bool done = false;
    int status = -1;
    struct Exit {
        bool* done;
        int* status;
    } exit_info{&done, &status};
    g_child_watch_add(
        pid,
        +[](GPid p, gint st, gpointer d) {
            auto* e = static_cast<Exit*>(d);
            *e->status = st;
            *e->done = true;
            g_spawn_close_pid(p);
        },
        &exit_info);
    RunUntil([&] { return done; }, kTimeout);
    return done && status == 0;
}

// Moves the pointer to x, y and then by a pixel back and forth, each move
// once the one before has been handled, until |done| holds (false when it
// did not within kTimeout).
bool MoveUntil(int x, int y, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeout);
    for (int i = 0;; ++i) {
        if (!Xdotool("mousemove " + std::to_string(x + i % 2) + " " + std::to_string(y)))
            return false;
        qxtest::pumpPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
}

// Drags files from a window of this process onto the browser with the X
// server's pointer (xdotool), as a user would.
class FileDragSource {
public:
    explicit FileDragSource(std::vector<std::string> uris) : uris_(std::move(uris))
    {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(window), 700, 20);
        gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window), box);
        // Ahead of the drag source's own handler, which may take the press.
        g_signal_connect(box, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer self) -> gboolean {
                             if (event->type == GDK_BUTTON_PRESS)
                                 static_cast<FileDragSource*>(self)->pressed_ = true;
                             return FALSE;
                         }),
                         this);
        GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
        g_signal_connect(
            box, "drag-data-get",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer self) {
                auto* me = static_cast<FileDragSource*>(self);
                std::vector<gchar*> ptrs;
                for (auto& u : me->uris_)
                    ptrs.push_back(const_cast<gchar*>(u.c_str()));
                ptrs.push_back(nullptr);
                gtk_selection_data_set_uris(sel, ptrs.data());
            }),
            this);
        g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                             static_cast<FileDragSource*>(self)->began_ = true;
                         }),
                         this);
        g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                             static_cast<FileDragSource*>(self)->ended_ = true;
                         }),
                         this);
        // Mapped as the X server sees it, not only in GTK's books: the
        // pointer xdotool moves is the server's.
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<FileDragSource*>(self)->shown_ = true;
                             return FALSE;
                         }),
                         this);
        gtk_widget_show_all(window);
    }
    ~FileDragSource() { gtk_widget_destroy(window); }

    bool shown() const { return shown_; }

    // Presses in the source, moves onto x, y of the screen until |entered|
    // holds and on until |settled| holds, releases, and waits for the drag's
    // end. Each step waits for the event of the one before (the engine's drop
    // target acts on a motion only once it has the drag's data, so the
    // pointer moves by a pixel at a time until the page has seen it), so a
    // busy machine only makes it slower. A message says which step failed.
    std::string DragTo(int x, int y, const std::function<bool()>& entered, const std::function<bool()>& settled)
    {
        pressed_ = began_ = ended_ = false;
        if (!Xdotool("mousemove 750 70 mousedown 1"))
            return "xdotool failed to press";
        if (!RunUntil([&] { return pressed_; }, kTimeout))
            return "the source saw no press";
        // Beyond GTK's drag threshold, inside the source.
        if (!Xdotool("mousemove 740 75 mousemove 720 90"))
            return "xdotool failed to move";
        if (!RunUntil([&] { return began_; }, kTimeout))
            return "no drag began";
        if (!MoveUntil(x, y, entered))
            return "the target heard of no drag";
        if (!MoveUntil(x + 5, y + 5, settled))
            return "the target did not settle on the drag";
        if (!Xdotool("mouseup 1"))
            return "xdotool failed to release";
        if (!RunUntil([&] { return ended_; }, kTimeout))
            return "the drag did not end";
        return "";
    }

    GtkWidget* window;

private:
    std::vector<std::string> uris_;
    bool shown_ = false;
    bool pressed_ = false;
    bool began_ = false;
    bool ended_ = false;
};

TEST(Input, DragEnterSeesDraggedFilesAndCanRefuseTheDrop)
{
    qxtest::TempDir dir("cefengine-req-");
    std::string file = dir.path() + "/dragged.txt";
    g_file_set_contents(file.c_str(), "drag", -1, nullptr);
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    std::string file_uri = uri;
    g_free(uri);
    for (bool refuse : {false, true}) {
        TestWindow w;
        gtk_window_move(GTK_WINDOW(w.window), 0, 0);
        CefRefPtr<Client> client = new Client();
        client->refuse_drops = refuse;
        Open(client,
             DataUrl(Page("Drop",
                          "<div style='position:fixed;left:0;top:0;width:100%;"
                          "height:100%'></div><script>"
                          "var overs = 0;"
                          "document.addEventListener('dragover', function(e) {"
                          " e.preventDefault(); document.title = 'over ' + (++overs); });"
                          "document.addEventListener('drop', function(e) {"
                          " e.preventDefault();"
                          " document.title = 'dropped'; });"
                          "</script>")),
             w.xid());
        QX_WAIT_FOR(client->load_ends >= 1 && client->title == "Drop", kTimeout);
        FileDragSource source({file_uri});
        QX_WAIT_FOR(source.shown(), kTimeout);
        // The engine drops only what the page accepted in an answer to an
        // earlier motion. Each dragover's title change comes just ahead of
        // that motion's answer, so the second one's title says the first
        // answer has arrived. A refused drag never reaches the page.
        auto overs = [&](int n) {
            return refuse || (client->title.compare(0, 5, "over ") == 0 && std::atoi(client->title.c_str() + 5) >= n);
        };
        auto entered = [&] { return !client->drags.empty() && overs(1); };
        auto settled = [&] { return overs(2); };
        ASSERT_EQ("", source.DragTo(200, 200, entered, settled)) << refuse << ", title " << client->title;
        // Asked once per drag, with the file.
        EXPECT_EQ(1u, client->drags.size()) << refuse;
        EXPECT_EQ("file " + file, client->drags[0]) << refuse;
        if (!refuse) {
            QX_WAIT_FOR(client->title == "dropped", kTimeout);
        } else {
            // A script sent after the drag's end runs after any drop the page
            // was given: its title change tells that none was.
            client->browser->GetMainFrame()->ExecuteJavaScript("document.title += ' then checked';", "", 0);
            QX_WAIT_FOR(client->title != "Drop", kTimeout);
            EXPECT_EQ("Drop then checked", client->title);
        }
        CloseAndWait(client);
    }
}

// A page chooses what its own drags offer: one that offers a file:// entry
// as "text/uri-list" gets no file reported, only a link.
TEST(Input, ADragStartedInAPageCarriesNoFiles)
{
    TestWindow w;
    gtk_window_move(GTK_WINDOW(w.window), 0, 0);
    CefRefPtr<Client> client = new Client();
    Open(client,
         DataUrl(Page("Source",
                      "<div id='d' draggable='true' style='position:fixed;left:0;top:0;width:150px;"
                      "height:150px;background:red'></div><script>"
                      "document.getElementById('d').addEventListener('dragstart', function(e) {"
                      " e.dataTransfer.setData('text/uri-list', 'file:///etc/passwd');"
                      " document.title = 'started'; });"
                      "document.addEventListener('dragover', function(e) { e.preventDefault(); });"
                      "document.addEventListener('drop', function(e) { e.preventDefault(); });"
                      "</script>")),
         w.xid());
    QX_WAIT_FOR(client->load_ends >= 1 && client->title == "Source", kTimeout);
    ASSERT_TRUE(Xdotool("mousemove 50 50 mousedown 1"));
    // Past the drag threshold inside the element, then out over the page.
    const bool started = MoveUntil(70, 70, [&] { return client->title == "started"; });
    const bool entered = started && MoveUntil(300, 300, [&] { return !client->drags.empty(); });
    ASSERT_TRUE(Xdotool("mouseup 1"));
    ASSERT_TRUE(started) << "the page started no drag, title " << client->title;
    ASSERT_TRUE(entered) << "the view heard of no drag";
    EXPECT_EQ("link", client->drags[0]);
    CloseAndWait(client);
}

}  // namespace
