// The window's file choosers and JavaScript dialogs with the real engine and
// real GTK dialogs: the test finds each dialog among the top-level windows,
// reads it and answers it as a user would.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chooser_driver.h"
#include "client_handler_dialogs.h"
#include "engine_test_support.h"
#include "window_handler_fixture.h"
#include "fake_browser.h"
#include "qxtest/gtk_test_window.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_engine_layer.h"
#include "include/cef_parser.h"
#include "main_message_loop.h"

// Last: the X11 headers define short macro names.
#include <gdk/gdkx.h>

namespace {

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

using bwtest::ChooserDriver;
using bwtest::PageWidget;
using bwtest::RecordingFileDialogCallback;
using bwtest::TakeString;
using bwtest::VisibleToplevels;
using bwtest::WindowHandlerTest;
using qxtest::Click;

// Returns the message dialog's "text" property. g_object_get hands back a copy that must be freed,
// and null becomes "".
std::string MessageText(GtkWidget* dialog)
{
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The visible JavaScript dialog showing |text|, or null.
GtkWidget* FindMessageDialog(const std::string& text)
{
    // Looks only at visible message dialogs and compares their full text.
    for (GtkWidget* w : VisibleToplevels(GTK_TYPE_MESSAGE_DIALOG)) {
        if (MessageText(w) == text)
            return w;
    }
    return nullptr;
}

// Compares pointers only, so a dialog that has been destroyed is simply not found.
bool IsShown(GtkWidget* dialog)
{
    for (GtkWidget* w : VisibleToplevels(GTK_TYPE_MESSAGE_DIALOG)) {
        if (w == dialog)
            return true;
    }
    return false;
}

std::string Title(GtkWidget* window)
{
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    return title ? title : "";
}

// The first descendant of |widget| of |type|, or null.
GtkWidget* FindChild(GtkWidget* widget, GType type)
{
    // Depth-first search that returns the widget itself when it already has the type.
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    struct Search {
        GType type;
        GtkWidget* found;
    } search{type, nullptr};
    // forall also visits a container's internal children, which is how widgets inside the chooser
    // dialog are reached. A lambda without captures converts to the C callback.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            auto* s = static_cast<Search*>(data);
            // Once a match is found, the remaining siblings are skipped.
            if (!s->found)
                s->found = FindChild(child, s->type);
        },
        &search);
    return search.found;
}

std::vector<std::string> FilterNames(GtkFileChooser* chooser)
{
    std::vector<std::string> names;
    // The returned list is freed, but the filters it points to are not.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next) {
        const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
        // An unnamed filter is recorded as "", so positions stay aligned with the chooser's list.
        names.push_back(name ? name : "");
    }
    g_slist_free(filters);
    return names;
}

std::string CurrentFilterName(GtkFileChooser* chooser)
{
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    const char* name = filter ? gtk_file_filter_get_name(filter) : nullptr;
    // An empty string stands for both no current filter and an unnamed one.
    return name ? name : "";
}

// Records one answer per dismissal as "<filter index> <path> <path>…". A cancel with no paths is
// just the index.
class RecordingDismissed : public CefRunFileDialogCallback {
public:
    void OnFileDialogDismissed(int filter, const std::vector<CefString>& paths) override
    {
        std::string text = std::to_string(filter);
        for (const auto& p : paths)
            text += " " + p.ToString();
        answers.push_back(text);
    }
    std::vector<std::string> answers;

private:
    IMPLEMENT_REFCOUNTING(RecordingDismissed);
};

class RecordingJSCallback : public CefJSDialogCallback {
public:
    // With empty input, the recorded answer keeps its trailing space, for example "ok ".
    void Continue(bool success, const CefString& input) override
    {
        answers.push_back(std::string(success ? "ok " : "cancel ") + input.ToString());
    }
    std::vector<std::string> answers;

private:
    IMPLEMENT_REFCOUNTING(RecordingJSCallback);
};

// A window-handler fixture with helpers for script dialogs from two browsers, direct access to the
// GTK dialog handler, and file URLs.
class DialogsTest : public WindowHandlerTest {
protected:
    // Opens a main browser "A" and another browser "B" of the handler, each
    // asking confirm('<name>?') and sending its answer as "result" [name, answer];
    // waits until both dialogs are on screen.
    void openTwoAskingBrowsers(CefRefPtr<CefBrowser>& main, GtkWidget*& dialogA, GtkWidget*& dialogB)
    {
        // The confirm runs from a timer, so the page has finished loading before it blocks on the
        // user.
        auto page = [](const std::string& name) {
            return dataUrl("<title>" + name +
                           "</title><script>setTimeout(function() {"
                           " cefclient.sendMessage('result', ['" +
                           name + "', String(confirm('" + name + "?'))]); }, 0);</script>");
        };
        main = openMain(page("A"));
        ASSERT_TRUE(openOther(page("B")));
        // Both dialogs must be on screen at the same time before the caller starts answering.
        WAIT_FOR((dialogA = FindMessageDialog("A?")) && (dialogB = FindMessageDialog("B?")));
    }

    client::ClientDialogHandlerGtk* dialogs()
    {
        // Null when the handler's dialog handler is not the GTK one; the chooser test asserts it
        // is not null.
        return dynamic_cast<client::ClientDialogHandlerGtk*>(handler_->dialogHandler().get());
    }

    std::string fileUrl(const std::string& path)
    {
        // TakeString takes ownership of the string g_filename_to_uri allocates.
        return TakeString(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    }
};

// ---------------------------------------------------------------------------
// File choosers

TEST_F(DialogsTest, FilterTableWithSelectedFilterInAndOut)
{
    // Opens a chooser from a page command and checks the filter table built from the accept list,
    // the chooser's title and parent, and that the user's filter choice comes back as the answer's
    // filter index.
    CefRefPtr<CefBrowser> browser = openMain(dataUrl("<title>chooser</title>"));
    const std::string picked = writeFile("table.csv", "1,2");

    std::vector<CefString> imageExtensions;
    CefGetExtensionsForMimeType("image/*", imageExtensions);
    ASSERT_FALSE(imageExtensions.empty());
    std::string imagePatterns;
    for (const auto& e : imageExtensions)
        imagePatterns += (imagePatterns.empty() ? "*." : ";*.") + e.ToString();

    std::vector<std::string> names;
    std::string initialFilter, title, parentKind;
    int phase = 0;
    // Phase 0 reads the chooser and makes the user's choice. Later calls only wait for the file to
    // be selected and then accept.
    ChooserDriver driver([&](GtkFileChooser* chooser, GtkDialog* dialog) {
        if (phase == 0) {
            names = FilterNames(chooser);
            initialFilter = CurrentFilterName(chooser);
            title = Title(GTK_WIDGET(dialog));
            GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
            // The chooser must be transient for the test's window.
            parentKind = parent == GTK_WINDOW(window_->window) ? "window" : "other";
            // The user picks the second filter and a file.
            GSList* filters = gtk_file_chooser_list_filters(chooser);
            // The second filter, index 1, is the "*.csv" one, so the answer's index is 1.
            gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(g_slist_nth_data(filters, 1)));
            g_slist_free(filters);
            gtk_file_chooser_set_filename(chooser, picked.c_str());
            phase = 1;
            return false;
        }
        // The folder loads in the background; answer once the file is selected.
        if (TakeString(gtk_file_chooser_get_filename(chooser)) != picked)
            return false;
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        return true;
    });

    CefRefPtr<RecordingDismissed> result = new RecordingDismissed();
    // "xyz" has no leading dot and is left out of the text filter's name. Index 2 preselects the
    // image filter.
    browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN, "", "", {"Text|.txt;.md;xyz", ".csv", "image/*", ""}, 2,
                                      result.get());
    WAIT_FOR(result->answers.size() == 1u);
    EXPECT_TRUE(driver.answered());
    EXPECT_EQ(title, "Open File");
    EXPECT_EQ(parentKind, "window");
    EXPECT_EQ(names, (std::vector<std::string>{"Text (*.txt;*.md)", "*.csv", "Image Files (" + imagePatterns + ")",
                                               "All Files (*)"}));
    EXPECT_EQ(initialFilter, "Image Files (" + imagePatterns + ")");
    // The answer carries the user's filter index and the picked path.
    EXPECT_EQ(result->answers.front(), "1 " + picked);
}

// Calls OnFileDialog directly for save, folder, open and multi-open. Each case checks the
// chooser's title, current name or folder, flags and filters, then answers as a user would.
// Accepting returns the paths with index 0; a cancel or a window close gives "cancel".
TEST_F(DialogsTest, ChooserKindsDefaultsAndAnswers)
{
    CefRefPtr<CefBrowser> browser = openMain(dataUrl("<title>kinds</title>"));
    client::ClientDialogHandlerGtk* handler = dialogs();
    ASSERT_NE(handler, nullptr);
    const std::string sub = folder_ + "/sub";
    ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
    const std::string multi = folder_ + "/multi";
    ASSERT_EQ(g_mkdir(multi.c_str(), 0700), 0);
    const std::string one = writeFile("multi/one.txt", "1");
    const std::string two = writeFile("multi/two.txt", "22");

    // One chooser scenario: the arguments for OnFileDialog, the step that checks and answers the
    // chooser, and the answer the callback must record.
    struct Case {
        const char* name;
        int mode;
        std::string title;
        std::string defaultPath;
        std::vector<CefString> filters;
        int selected;
        // Checks the chooser and answers it; true once answered.
        std::function<bool(GtkFileChooser*, GtkDialog*)> step;
        std::string expectedAnswer;
    };
    std::string seen;
    const std::string missing = folder_ + "/new.txt";
    int ticks = 0;
    std::vector<Case> cases;
    // Saving to a missing file proposes its name ("new.txt"), asks before overwriting and shows
    // hidden files. The filter entries "" and "|" produce no filters at all.
    cases.push_back({"save proposes the missing file's name",
                     FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITEPROMPT_FLAG,
                     "",
                     missing,
                     {"", "|"},
                     0,
                     [&](GtkFileChooser* chooser, GtkDialog* dialog) {
                         seen = Title(GTK_WIDGET(dialog)) + "|" +
                                TakeString(gtk_file_chooser_get_current_name(chooser)) + "|" +
                                std::to_string(gtk_file_chooser_get_do_overwrite_confirmation(chooser)) + "|" +
                                std::to_string(FilterNames(chooser).size()) + "|" +
                                std::to_string(gtk_file_chooser_get_show_hidden(chooser));
                         // The file name is applied in the background, so the case keeps waiting
                         // until it reads back.
                         if (TakeString(gtk_file_chooser_get_filename(chooser)) != missing)
                             return false;
                         gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
                         return true;
                     },
                     "0 " + missing});
    // A default path ending in "/" opens the chooser inside that folder. With
    // FILE_DIALOG_HIDEREADONLY_FLAG set, hidden files are expected to be off.
    cases.push_back({"a folder path opens the chooser in that folder",
                     FILE_DIALOG_OPEN_FOLDER | FILE_DIALOG_HIDEREADONLY_FLAG,
                     "Pick a folder",
                     sub + "/",
                     {},
                     0,
                     [&](GtkFileChooser* chooser, GtkDialog* dialog) {
                         // The folder is set in the background.
                         const std::string folder = TakeString(gtk_file_chooser_get_current_folder(chooser));
                         if (folder.empty())
                             return false;
                         seen = Title(GTK_WIDGET(dialog)) + "|" + folder + "|" +
                                std::to_string(gtk_file_chooser_get_action(chooser)) + "|" +
                                std::to_string(gtk_file_chooser_get_show_hidden(chooser));
                         // Closed by the window manager.
                         gtk_window_close(GTK_WINDOW(dialog));
                         return true;
                     },
                     "cancel"});
    // Index 5 is past the single filter, yet "*.txt" is still the current filter.
    cases.push_back({"cancel button",
                     FILE_DIALOG_OPEN,
                     "",
                     "",
                     {".txt"},
                     5,
                     [&](GtkFileChooser* chooser, GtkDialog* dialog) {
                         seen = Title(GTK_WIDGET(dialog)) + "|" + CurrentFilterName(chooser);
                         gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
                         return true;
                     },
                     "cancel"});
    // The multi-select chooser is titled "Open Files". Accepting returns both files in the folder.
    cases.push_back(
        {"several files",
         FILE_DIALOG_OPEN_MULTIPLE,
         "",
         multi + "/",
         {},
         0,
         [&](GtkFileChooser* chooser, GtkDialog* dialog) {
             seen = Title(GTK_WIDGET(dialog)) + "|" + std::to_string(gtk_file_chooser_get_select_multiple(chooser));
             GSList* files = gtk_file_chooser_get_filenames(chooser);
             const guint count = g_slist_length(files);
             g_slist_free_full(files, g_free);
             if (count < 2) {
                 // Once the folder is listed.
                 if (TakeString(gtk_file_chooser_get_current_folder(chooser)) == multi && ++ticks % 5 == 1) {
                     // As a user does: in the file list, not the name entry.
                     if (GtkWidget* list = FindChild(GTK_WIDGET(dialog), GTK_TYPE_TREE_VIEW))
                         gtk_widget_grab_focus(list);
                     gtk_file_chooser_select_all(chooser);
                 }
                 return false;
             }
             gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
             return true;
         },
         "0 " + one + " " + two});

    // In the same order as the cases; each entry is what that case's step writes to seen.
    const std::vector<std::string> expectedSeen = {
        "Save File|new.txt|1|0|1",
        "Pick a folder|" + sub + "|" + std::to_string(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) + "|0",
        "Open File|*.txt",
        "Open Files|1",
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        seen.clear();
        ChooserDriver driver(c.step);
        CefRefPtr<RecordingFileDialogCallback> callback = new RecordingFileDialogCallback();
        // The call runs the modal chooser and returns true once it has been answered.
        EXPECT_TRUE(handler->OnFileDialog(browser, static_cast<cef_file_dialog_mode_t>(c.mode), c.title, c.defaultPath,
                                          c.filters, c.selected, callback.get()));
        // The chooser is modal: it has been answered when the call returns.
        EXPECT_TRUE(driver.answered());
        EXPECT_FALSE(driver.gaveUp());
        // Exactly one answer per case.
        EXPECT_EQ(callback->answers, std::vector<std::string>{c.expectedAnswer});
        EXPECT_EQ(seen, expectedSeen[i]);
    }
}

TEST_F(DialogsTest, UnknownKindShowsNothing)
{
    CefRefPtr<CefBrowser> browser = openMain(dataUrl("<title>unknown</title>"));
    CefRefPtr<RecordingFileDialogCallback> callback = new RecordingFileDialogCallback();
    // Mode 7 is not a chooser kind: the call returns false, shows nothing and never answers the
    // callback.
    EXPECT_FALSE(
        dialogs()->OnFileDialog(browser, static_cast<cef_file_dialog_mode_t>(7), "", "", {}, 0, callback.get()));
    EXPECT_TRUE(callback->answers.empty());
    EXPECT_TRUE(VisibleToplevels(GTK_TYPE_FILE_CHOOSER_DIALOG).empty());
}

// ---------------------------------------------------------------------------
// Preset answers

TEST_F(DialogsTest, PresetAnswersThePageButNotADownload)
{
    // A page's preset answers both its own file input and a page command, with no chooser shown. A
    // download's save dialog still appears and records the user's choice. abc is 3 bytes, which
    // gives the title "preset.txt=3".
    const std::string preset = writeFile("preset.txt", "abc");
    const std::string source = writeFile("source.bin", std::string(2000, 'x'));
    const std::string downloads = folder_ + "/dl";
    ASSERT_EQ(g_mkdir(downloads.c_str(), 0700), 0);

    // The page presets the answer, then offers a file input over the whole page.
    const std::string page =
        "<title>preset</title><script>"
        "cefclient.setFileDialogState([['" +
        preset +
        "']], 0);"
        "cefclient.sendMessage('presetDone');</script>"
        "<input id='f' type='file' style='position:fixed;left:0;top:0;width:100%;height:100%'"
        " onchange=\"document.title = Array.from(this.files).map("
        "function(x) { return x.name + '=' + x.size; }).join(',')\">";
    CefRefPtr<CefBrowser> browser = openMain(dataUrl(page));
    WAIT_FOR(!notifier_->finished.empty());

    // The page's next message comes after its preset.
    WAIT_FOR(pageMessages_->received("presetDone"));

    {
        // No chooser may appear for the page's own dialogs.
        ChooserDriver unexpected([](GtkFileChooser*, GtkDialog* dialog) {
            gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
            return true;
        });
        GtkWidget* view = PageWidget(browser);
        ASSERT_NE(view, nullptr);
        // Any click lands on the file input, because it covers the whole page.
        Click(view, 100, 100);
        WAIT_FOR(notifier_->hasTitle("preset.txt=3"));

        // A page command that runs a file dialog gets the same answer.
        CefRefPtr<RecordingDismissed> command = new RecordingDismissed();
        browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN, "", "", {}, 0, command.get());
        WAIT_FOR(command->answers.size() == 1u);
        EXPECT_EQ(command->answers.front(), "0 " + preset);
        EXPECT_FALSE(unexpected.seen());
    }

    // A download's save dialog (no host folder: the user picks the place) is
    // the user's choice, preset or not.
    const std::string chosen = downloads + "/saved.bin";
    std::string seen;
    // The first call records the proposed action and name and then sets the user's place. Later
    // calls wait until the full path reads back before accepting.
    ChooserDriver save([&](GtkFileChooser* chooser, GtkDialog* dialog) {
        if (seen.empty()) {
            seen = std::to_string(gtk_file_chooser_get_action(chooser)) + "|" +
                   TakeString(gtk_file_chooser_get_current_name(chooser));
            gtk_file_chooser_set_current_folder(chooser, downloads.c_str());
            gtk_file_chooser_set_current_name(chooser, "saved.bin");
        }
        if (TakeString(gtk_file_chooser_get_filename(chooser)) != chosen)
            return false;
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        return true;
    });
    // Starts the 2000-byte download from a file URL, with no folder given by the host.
    browser->GetHost()->StartDownload(fileUrl(source));
    WAIT_FOR(notifier_->hasDownload("downloadFinished " + chosen));
    EXPECT_TRUE(save.answered());
    // The chooser saves and proposes the source's file name.
    EXPECT_EQ(seen, std::to_string(GTK_FILE_CHOOSER_ACTION_SAVE) + "|source.bin");
    gchar* contents = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(chosen.c_str(), &contents, &length, nullptr));
    g_free(contents);
    // The full 2000 bytes prove the download finished at the chosen path.
    EXPECT_EQ(length, 2000u);
}

// ---------------------------------------------------------------------------
// JavaScript dialogs

TEST_F(DialogsTest, AlertConfirmPromptTitlesAndAnswers)
{
    const std::string page =
        writeFile("dialogs.html",
                  "<title>dialogs</title><script>setTimeout(function() {"
                  "alert('hello');"
                  "var c = confirm('sure?');"
                  "var p = prompt('name?', 'default name');"
                  "cefclient.sendMessage('result', ['first', String(c), String(p)]);"
                  "var c2 = confirm('again?');"
                  "var c3 = confirm('closed?');"
                  "var p2 = prompt('cancelled?', 'x');"
                  "cefclient.sendMessage('result', ['second', String(c2), String(c3), String(p2)]);"
                  "}, 0);</script>");
    openMain(fileUrl(page));
    // Titles end in " - " plus the origin.
    const std::string origin = " - file://";

    GtkWidget* dialog = nullptr;
    WAIT_FOR((dialog = FindMessageDialog("hello")) != nullptr);
    EXPECT_EQ(Title(dialog), "JavaScript Alert" + origin);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_->window));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    // Only a prompt gets the entry, stored under "cef_prompt_text".
    EXPECT_EQ(g_object_get_data(G_OBJECT(dialog), "cef_prompt_text"), nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    WAIT_FOR((dialog = FindMessageDialog("sure?")) != nullptr);
    EXPECT_EQ(Title(dialog), "JavaScript Confirm" + origin);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);

    WAIT_FOR((dialog = FindMessageDialog("name?")) != nullptr);
    EXPECT_EQ(Title(dialog), "JavaScript Prompt" + origin);
    auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), "cef_prompt_text"));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "default name");
    // The user types and presses Enter.
    gtk_entry_set_text(GTK_ENTRY(entry), "typed text");
    // Enter in the entry accepts the prompt with the typed text. Together with the cancelled
    // confirm, this gives "first|false|typed text".
    g_signal_emit_by_name(entry, "activate");
    WAIT_FOR(pageMessages_->received("result:first|false|typed text"));

    WAIT_FOR((dialog = FindMessageDialog("again?")) != nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    WAIT_FOR((dialog = FindMessageDialog("closed?")) != nullptr);
    // Closing the dialog counts as cancel (false), and a cancelled prompt gives null.
    gtk_window_close(GTK_WINDOW(dialog));
    WAIT_FOR((dialog = FindMessageDialog("cancelled?")) != nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    WAIT_FOR(pageMessages_->received("result:second|true|false|null"));
    // Every answered dialog has been removed from the handler's count.
    EXPECT_EQ(dialogs()->openJSDialogCount(), 0u);
    EXPECT_TRUE(VisibleToplevels(GTK_TYPE_MESSAGE_DIALOG).empty());
}

// With no origin the title has no suffix. Prompts get a cancel button and alerts do not. Type 7
// gets an empty title and no cancel button.
TEST_F(DialogsTest, TitleWithoutOriginAndUnknownType)
{
    CefRefPtr<CefBrowser> browser = openMain(dataUrl("<title>no origin</title>"));
    const struct {
        int type;
        const char* title;
        bool cancelButton;
    } cases[] = {{JSDIALOGTYPE_ALERT, "JavaScript Alert", false},
                 {JSDIALOGTYPE_PROMPT, "JavaScript Prompt", true},
                 {7, "", false}};
    for (const auto& c : cases) {
        CefRefPtr<RecordingJSCallback> callback = new RecordingJSCallback();
        bool suppress = false;
        // Returns true once the dialog is shown; the answer reaches the callback when the response
        // is emitted.
        EXPECT_TRUE(dialogs()->OnJSDialog(browser, "", static_cast<cef_jsdialog_type_t>(c.type), "plain", "",
                                          callback.get(), suppress));
        GtkWidget* dialog = FindMessageDialog("plain");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Title(dialog), c.title);
        EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL) != nullptr,
                  c.cancelButton);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        EXPECT_EQ(callback->answers, std::vector<std::string>{"ok "});
    }
}

// While the window is disabled, neither kind of dialog is shown: both calls return false, suppress
// stays false and the callback is never answered.
TEST_F(DialogsTest, DisabledWindowShowsNoDialog)
{
    CefRefPtr<CefBrowser> browser = openMain(dataUrl("<title>disabled</title>"));
    handler_->setWindowDisabled(true);
    CefRefPtr<RecordingJSCallback> callback = new RecordingJSCallback();
    bool suppress = false;
    EXPECT_FALSE(dialogs()->OnJSDialog(browser, "file://", JSDIALOGTYPE_ALERT, "hidden", "", callback.get(), suppress));
    EXPECT_FALSE(suppress);
    EXPECT_FALSE(dialogs()->OnBeforeUnloadDialog(browser, "leave?", false, callback.get()));
    EXPECT_TRUE(VisibleToplevels(GTK_TYPE_MESSAGE_DIALOG).empty());
    EXPECT_TRUE(callback->answers.empty());
    EXPECT_EQ(dialogs()->openJSDialogCount(), 0u);
    // Re-enabled so the fixture's window is left as it was found.
    handler_->setWindowDisabled(false);
}

// The page's text is followed by the fixed question, under the Confirm title. OK means leave;
// Cancel and a window close both mean stay.
TEST_F(DialogsTest, BeforeUnloadQuestionCarriesThePageText)
{
    CefRefPtr<CefBrowser> browser = openMain(dataUrl("<title>unload</title>"));
    const struct {
        int response;
        const char* answer;
    } cases[] = {{GTK_RESPONSE_OK, "ok "}, {GTK_RESPONSE_CANCEL, "cancel "}, {GTK_RESPONSE_DELETE_EVENT, "cancel "}};
    for (const auto& c : cases) {
        CefRefPtr<RecordingJSCallback> callback = new RecordingJSCallback();
        EXPECT_TRUE(dialogs()->OnBeforeUnloadDialog(browser, "Unsaved changes", false, callback.get()));
        GtkWidget* dialog = FindMessageDialog("Unsaved changes\n\nIs it OK to leave/reload this page?");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Title(dialog), "JavaScript Confirm");
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        EXPECT_EQ(callback->answers, std::vector<std::string>{c.answer});
    }
    EXPECT_EQ(dialogs()->openJSDialogCount(), 0u);
}

// A page with a before-unload handler that the user has touched (the engine
// asks only then), closed by the window.
class PageBeforeUnloadTest : public DialogsTest {
protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void.
    CefRefPtr<CefBrowser> openTouchedPage()
    {
        CefRefPtr<CefBrowser> browser =
            openMain(dataUrl("<title>leave</title><body style='margin:0'><div style='width:100%;height:300px'"
                             " onclick=\"cefclient.sendMessage('touched')\"></div><script>"
                             "window.addEventListener('beforeunload', function(e) {"
                             "  e.preventDefault(); e.returnValue = 'stay'; return 'stay'; });</script></body>"));
        EXPECT_TRUE(RunUntil([&] { return !notifier_->finished.empty(); }));
        GtkWidget* view = PageWidget(browser);
        EXPECT_NE(view, nullptr);
        if (view)
            Click(view, 50, 50);
        EXPECT_TRUE(RunUntil([&] { return pageMessages_->received("touched"); }));
        return browser;
    }
    // The before-unload question on screen, or null.
    static GtkWidget* findQuestion()
    {
        const std::string suffix = "\n\nIs it OK to leave/reload this page?";
        for (GtkWidget* w : VisibleToplevels(GTK_TYPE_MESSAGE_DIALOG)) {
            const std::string text = MessageText(w);
            // Matches on the fixed suffix, since the engine supplies the page text. Requiring a
            // longer text means the page text is not empty.
            if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
                return w;
        }
        return nullptr;
    }
};

TEST_F(PageBeforeUnloadTest, LeavingClosesTheBrowser)
{
    CefRefPtr<CefBrowser> browser = openTouchedPage();
    // Passing false lets the page's before-unload handler run, so the question appears.
    browser->GetHost()->CloseBrowser(false);
    GtkWidget* dialog = nullptr;
    WAIT_FOR((dialog = findQuestion()) != nullptr);
    EXPECT_EQ(Title(dialog), "JavaScript Confirm");
    // The close waits on the answer: the window is not closed while the question is open.
    EXPECT_EQ(notifier_->closed, 0);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    WAIT_FOR(notifier_->closed == 1);
}

TEST_F(PageBeforeUnloadTest, LeavingAfterStayingOnceClosesTheBrowser)
{
    CefRefPtr<CefBrowser> browser = openTouchedPage();
    browser->GetHost()->CloseBrowser(false);
    GtkWidget* dialog = nullptr;
    WAIT_FOR((dialog = findQuestion()) != nullptr);
    // After choosing to stay, a second close attempt asks again.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    WAIT_FOR(dialogs()->openJSDialogCount() == 0u);
    browser->GetHost()->CloseBrowser(false);
    WAIT_FOR((dialog = findQuestion()) != nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    WAIT_FOR(notifier_->closed == 1);
}

TEST_F(PageBeforeUnloadTest, StayingKeepsThePage)
{
    CefRefPtr<CefBrowser> browser = openTouchedPage();
    browser->GetHost()->CloseBrowser(false);
    GtkWidget* dialog = nullptr;
    WAIT_FOR((dialog = findQuestion()) != nullptr);
    // Closing the question counts as staying.
    gtk_window_close(GTK_WINDOW(dialog));
    WAIT_FOR(dialogs()->openJSDialogCount() == 0u);
    // The page is still there and runs scripts.
    browser->GetMainFrame()->ExecuteJavaScript("cefclient.sendMessage('still here')", "", 0);
    WAIT_FOR(pageMessages_->received("still here"));
    EXPECT_EQ(notifier_->closed, 0);
}

// Script dialogs of two browsers are answered independently. The notifier hears true when the
// first dialog opens and false when the last one closes, and nothing in between.
TEST_F(DialogsTest, DialogsOfTwoBrowsersAreAnsweredIndependently)
{
    CefRefPtr<CefBrowser> main;
    GtkWidget* dialogA = nullptr;
    GtkWidget* dialogB = nullptr;
    ASSERT_NO_FATAL_FAILURE(openTwoAskingBrowsers(main, dialogA, dialogB));
    // The handler counts both browsers' open dialogs.
    EXPECT_EQ(dialogs()->openJSDialogCount(), 2u);
    // The window hears when its first script dialog comes up (a script the
    // host runs may wait on the user then), and when the last one goes.
    EXPECT_EQ(notifier_->scriptDialogs, std::vector<bool>{true});

    // Answering B leaves A's dialog and page waiting.
    gtk_dialog_response(GTK_DIALOG(dialogB), GTK_RESPONSE_OK);
    WAIT_FOR(pageMessages_->received("result:B|true"));
    EXPECT_TRUE(IsShown(dialogA));
    EXPECT_EQ(dialogs()->openJSDialogCount(), 1u);
    EXPECT_FALSE(pageMessages_->received("result:A|true") || pageMessages_->received("result:A|false"));
    EXPECT_EQ(notifier_->scriptDialogs, std::vector<bool>{true});

    gtk_dialog_response(GTK_DIALOG(dialogA), GTK_RESPONSE_CANCEL);
    WAIT_FOR(pageMessages_->received("result:A|false"));
    EXPECT_EQ(dialogs()->openJSDialogCount(), 0u);
    EXPECT_EQ(notifier_->scriptDialogs, (std::vector<bool>{true, false}));
}

TEST_F(DialogsTest, NavigationEndsOnlyThatBrowsersDialog)
{
    CefRefPtr<CefBrowser> main;
    GtkWidget* dialogA = nullptr;
    GtkWidget* dialogB = nullptr;
    ASSERT_NO_FATAL_FAILURE(openTwoAskingBrowsers(main, dialogA, dialogB));

    // Navigating A removes A's pending dialog, but B's stays.
    main->GetMainFrame()->LoadURL(dataUrl("<title>A moved on</title>"));
    WAIT_FOR(notifier_->hasTitle("A moved on"));
    EXPECT_FALSE(IsShown(dialogA));
    EXPECT_TRUE(IsShown(dialogB));
    EXPECT_EQ(dialogs()->openJSDialogCount(), 1u);

    gtk_dialog_response(GTK_DIALOG(dialogB), GTK_RESPONSE_OK);
    WAIT_FOR(pageMessages_->received("result:B|true"));
}

// When the window's main browser closes, a dialog still open for another browser of the handler is
// removed, and its page gets the cancel answer (false).
TEST_F(DialogsTest, ClosingTheWindowCancelsDialogsLeftOpen)
{
    openMain(dataUrl("<title>main</title>"));
    WAIT_FOR(!notifier_->finished.empty());
    CefRefPtr<CefBrowser> other =
        openOther(dataUrl("<title>B</title><script>setTimeout(function() {"
                          " document.title = 'B:' + confirm('B?'); }, 0);</script>"));
    ASSERT_TRUE(other);
    GtkWidget* dialog = nullptr;
    WAIT_FOR((dialog = FindMessageDialog("B?")) != nullptr);

    // The window's main browser closes: the handler lets its dialogs go, and
    // the page still waiting gets the cancel answer.
    // As the window does when the host closes it.
    handler_->mainBrowser()->GetHost()->CloseBrowser(true);
    // Destroys the GTK window after the forced close.
    gtk_widget_destroy(window_->window);
    WAIT_FOR(notifier_->closed == 1);
    WAIT_FOR(!FindMessageDialog("B?"));
    // The title shows that confirm returned false.
    WAIT_FOR(notifier_->hasTitle("B:false"));
}

}  // namespace
