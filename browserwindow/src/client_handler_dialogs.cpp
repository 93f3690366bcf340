/*
 * GTK dialogs for a browser window: file choosers, plus script alert, confirm, prompt and
 * before-unload dialogs. The DialogHandler part answers a file dialog from a preset set by process
 * message, but only when the asking document's origin is trusted and the preset came from the same
 * browser; otherwise RunFileChooser shows a modal chooser in a nested loop. Each running chooser
 * is kept in fileChoosers_ so CancelOpenDialogs and CancelDownloadDialogs can end it. Script
 * dialogs are not modal loops: each is recorded in jsDialogs_ with its callback and browser id.
 * OnDialogResponse answers it, and OnResetDialogState, CancelOpenDialogs, OnDialogDestroyed or the
 * destructor retire it, while reportScriptDialogs tells the client handler whenever the list turns
 * empty or non-empty.
 */
#include "client_handler_dialogs.h"

#include <gtk/gtk.h>

#include <string>

#include "include/base/cef_logging.h"
#include "include/cef_engine_layer.h"
#include "include/cef_parser.h"
#include "names.h"

namespace client {

namespace {
// Marks a chooser that is a download's Save dialog.
constexpr char kDownloadDestination[] = "qx-download-destination";
}  // namespace

DialogHandler::DialogHandler(CefRefPtr<ClientHandler> handler) : handler_(handler)
{
    // Registration routes the window's process messages to OnProcessMessageReceived; without a
    // handler the preset stays off and every dialog goes to RunFileChooser.
    if (handler)
        handler->RegisterProcessMessageDelegates(this);
}

bool DialogHandler::OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
                                 const CefString& defaultFilePath, const std::vector<CefString>& acceptFilters,
                                 int selectedAcceptFilter, CefRefPtr<CefFileDialogCallback> callback)
{
    // A null browser maps to id 0, which only matches a preset that also came with no browser.
    const int browserId = browser ? browser->GetIdentifier() : 0;
    // The preset serves every file dialog of the window that a document of
    // the trusted origin asks for: a page's file input by the origin of the
    // document that the engine names at the request (none named: no
    // preset), the window's own file commands (openFile) by the top's (only
    // the top and frames of its origin send them).
    bool trusted = false;
    // A download's Save dialog never takes the preset; it always goes to the chooser.
    if (handler_ && fileDialogStateSet_ && !CefEngineIsDownloadDestinationDialog(callback)) {
        const std::string top = handler_->topDocumentTrustOrigin(browser);
        std::string asking = top;
        // Only a page's file input is judged by the origin the engine reports for it; any other
        // chooser is judged by the top document's origin.
        if (CefEngineIsPageFileChooser(callback)) {
            asking = CefEngineFileChooserOrigin(callback);
            // An opaque document is the host's "null" only in its own top
            // document (and documents that reach it).
            if (asking == "null" && top != "null")
                asking = "null (sandboxed)";
        }
        trusted = handler_->isTrustedOrigin(asking);
    }
    // Both conditions must hold: the asking document is trusted, and the preset was stored from
    // this same browser.
    if (trusted && browserId == fileDialogStateBrowser_) {
        if (callback)
            callback->Continue(fileDialogFilterIndex_, fileDialogPaths_);
        return true;
    }
    return RunFileChooser(browser, mode, title, defaultFilePath, acceptFilters, selectedAcceptFilter, callback);
}

bool DialogHandler::OnProcessMessageReceived(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser,
                                             CefProcessId source, CefRefPtr<CefProcessMessage> message)
{
    if (!message)
        return false;
    const std::string name = message->GetName().ToString();
    if (name == process_messages::kClearFileDialogState) {
        // Only switches the preset off; other delegates may want the message too.
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        // A missing or non-string origin becomes "", which must pass isTrustedOrigin for the clear
        // to take effect.
        const std::string origin =
            args && args->GetSize() > 0 && args->GetType(0) == VTYPE_STRING ? args->GetString(0).ToString() : "";
        if (handler_ && handler_->isTrustedOrigin(origin))
            fileDialogStateSet_ = false;
        else
            LOG(WARNING) << "Ignored a clear of the file-dialog preset from a page of another origin than the window's";
        return false;
    }
    if (name != process_messages::kSetFileDialogState)
        return false;

    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // The claimed origin travels as the third argument, after the path list and the filter index.
    const std::string origin =
        args->GetSize() > 2 && args->GetType(2) == VTYPE_STRING ? args->GetString(2).ToString() : std::string();
    if (!handler_ || !handler_->isTrustedOrigin(origin)) {
        LOG(WARNING) << "Ignored a file-dialog preset from a page of another origin than the window's";
        // An ignored preset still reports the message as handled, unlike the clear message above.
        return true;
    }
    fileDialogStateSet_ = true;
    // The browser is recorded so that OnFileDialog serves the preset only to dialogs of this same
    // browser.
    fileDialogStateBrowser_ = browser ? browser->GetIdentifier() : 0;
    fileDialogPaths_.clear();
    // Expected layout is args[0] = [[path, path, ...]]; another shape leaves no paths, and the
    // preset stays on with an empty list.
    if (args->GetSize() > 0 && args->GetType(0) == VTYPE_LIST) {
        CefRefPtr<CefListValue> list = args->GetList(0);
        if (list->GetSize() > 0 && list->GetType(0) == VTYPE_LIST) {
            CefRefPtr<CefListValue> inner = list->GetList(0);
            for (size_t i = 0; i < inner->GetSize(); ++i) {
                const CefString path = inner->GetType(i) == VTYPE_STRING ? inner->GetString(i) : CefString();
                // Non-string and empty entries are dropped, so ["", "/a"] yields just "/a".
                if (!path.empty())
                    fileDialogPaths_.push_back(path);
            }
        }
    }
    fileDialogFilterIndex_ = (args->GetSize() > 1 && args->GetType(1) == VTYPE_INT) ? args->GetInt(1) : 0;
    return true;
}

namespace {

// Data key under which a prompt's entry widget is attached to its dialog; OnDialogResponse reads
// it back to get the typed text.
const char kPromptEntryKey[] = "cef_prompt_text";

// Description and extensions of one accept filter entry; no extensions
// means the entry makes no filter.
struct AcceptFilter {
    std::string description;
    std::vector<std::string> extensions;
};

// Parses three forms: "description|.ext;.ext", a bare ".ext", or a MIME type whose extensions are
// looked up. The entry must be non-empty, which AddFilters ensures before calling.
AcceptFilter ParseAcceptFilter(const std::string& entry)
{
    AcceptFilter filter;
    const size_t bar = entry.find('|');
    if (bar != std::string::npos) {
        // "description|.ext1;.ext2"
        filter.description = entry.substr(0, bar);
        const std::string rest = entry.substr(bar + 1);
        size_t start = 0;
        // Splits on ';' with <= so the last piece is taken. For ".png;.jpg" (size 9): ".png" ends
        // at 4, start becomes 5, then ".jpg" ends at 9 and start becomes 10. A trailing ';' yields
        // an empty piece, which is skipped.
        while (start <= rest.size()) {
            size_t end = rest.find(';', start);
            if (end == std::string::npos)
                end = rest.size();
            const std::string piece = rest.substr(start, end - start);
            // Pieces not starting with '.' are ignored, so "Docs|txt" gives no extensions and
            // AddFilters skips the entry.
            if (!piece.empty() && piece[0] == '.')
                filter.extensions.push_back(piece);
            start = end + 1;
        }
    } else if (entry[0] == '.') {
        filter.extensions.push_back(entry);
    } else {
        // A MIME type such as "image/*" or "text/plain".
        static const struct {
            const char* word;
            const char* description;
        } kDescriptions[] = {
            {"audio", "Audio Files"}, {"image", "Image Files"}, {"text", "Text Files"}, {"video", "Video Files"}};
        for (const auto& row : kDescriptions) {
            if (entry == std::string(row.word) + "/*") {
                filter.description = row.description;
                break;
            }
        }
        std::vector<CefString> extensions;
        // Every extension returned for the MIME type is prefixed with '.' to match the other two
        // forms.
        CefGetExtensionsForMimeType(entry, extensions);
        for (const CefString& extension : extensions)
            filter.extensions.push_back("." + extension.ToString());
    }
    return filter;
}

// Adds the filters of |acceptFilters| to |chooser| and returns them in order;
// "All Files (*)" comes last when there is at least one.
std::vector<GtkFileFilter*> AddFilters(GtkFileChooser* chooser, const std::vector<CefString>& acceptFilters)
{
    std::vector<GtkFileFilter*> made;
    for (const CefString& accept : acceptFilters) {
        const std::string entry = accept.ToString();
        if (entry.empty())
            continue;
        const AcceptFilter parsed = ParseAcceptFilter(entry);
        if (parsed.extensions.empty())
            continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string patterns;
        for (const std::string& extension : parsed.extensions) {
            // Each extension becomes a glob; for "Images|.png;.jpg" the filter gets "*.png" and
            // "*.jpg" and is named "Images (*.png;*.jpg)".
            const std::string pattern = "*" + extension;
            gtk_file_filter_add_pattern(filter, pattern.c_str());
            if (!patterns.empty())
                patterns += ";";
            patterns += pattern;
        }
        const std::string name = parsed.description.empty() ? patterns : parsed.description + " (" + patterns + ")";
        gtk_file_filter_set_name(filter, name.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
        // Only filters actually added are returned, so positions in this list can differ from
        // positions in acceptFilters when entries are skipped.
        made.push_back(filter);
    }
    if (!made.empty()) {
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_filter_set_name(all, "All Files (*)");
        // The catch-all filter is not in the returned list, so it can never be chosen by index or
        // reported as one.
        gtk_file_chooser_add_filter(chooser, all);
    }
    return made;
}

bool HaveDisplay()
{
    // Without a default GDK display no GTK window can be created, so callers decline their
    // dialogs.
    return gdk_display_get_default() != nullptr;
}

}  // namespace

ClientDialogHandlerGtk::ClientDialogHandlerGtk(CefRefPtr<ClientHandler> handler)
    : DialogHandler(handler), clientHandler_(handler)
{}

// Destroying a dialog releases its entry's callback without Continue being called.
ClientDialogHandlerGtk::~ClientDialogHandlerGtk()
{
    // Callbacks go with the list, unanswered: the engine cancels those dialogs.
    for (JSDialog& entry : jsDialogs_)
        destroyDialog(entry);
    jsDialogs_.clear();
    // Clearing the parent removes the weak pointer, so GTK will not later write into this
    // destroyed object.
    SetParentWidget(0);
}

// The widget arrives as an integer handle. A weak pointer resets parentWidget_ to null when that
// widget is finalized, so a stale parent is never used. Setting the same widget again is a no-op,
// so the weak pointer is never registered twice.
void ClientDialogHandlerGtk::SetParentWidget(unsigned long widget)
{
    GtkWidget* parent = reinterpret_cast<GtkWidget*>(widget);
    if (parent == parentWidget_)
        return;
    if (parentWidget_)
        g_object_remove_weak_pointer(G_OBJECT(parentWidget_), reinterpret_cast<gpointer*>(&parentWidget_));
    parentWidget_ = parent;
    if (parentWidget_)
        g_object_add_weak_pointer(G_OBJECT(parentWidget_), reinterpret_cast<gpointer*>(&parentWidget_));
}

GtkWindow* ClientDialogHandlerGtk::parentWindow() const
{
    if (!parentWidget_)
        return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(parentWidget_);
    // Yields null unless the parent's toplevel is a real window, and the dialogs are then created
    // without a transient parent.
    return top && GTK_IS_WINDOW(top) && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
}

bool ClientDialogHandlerGtk::RunFileChooser(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
                                            const CefString& defaultFilePath,
                                            const std::vector<CefString>& acceptFilters, int selectedAcceptFilter,
                                            CefRefPtr<CefFileDialogCallback> callback)
{
    // Only the dialog-type bits choose the case; flag bits such as the overwrite prompt are read
    // separately below.
    const int kind = mode & FILE_DIALOG_TYPE_MASK;
    GtkFileChooserAction action;
    const char* acceptButton;
    const char* defaultTitle;
    switch (kind) {
        case FILE_DIALOG_OPEN:
            action = GTK_FILE_CHOOSER_ACTION_OPEN;
            acceptButton = "_Open";
            defaultTitle = "Open File";
            break;
        case FILE_DIALOG_OPEN_MULTIPLE:
            action = GTK_FILE_CHOOSER_ACTION_OPEN;
            acceptButton = "_Open";
            defaultTitle = "Open Files";
            break;
        case FILE_DIALOG_OPEN_FOLDER:
            action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            acceptButton = "_Open";
            defaultTitle = "Open Folder";
            break;
        case FILE_DIALOG_SAVE:
            action = GTK_FILE_CHOOSER_ACTION_SAVE;
            acceptButton = "_Save";
            defaultTitle = "Save File";
            break;
        // Unknown dialog types are declined without any UI.
        default: return false;
    }
    if (!HaveDisplay())
        return false;  // nothing to show it on: the engine decides
    if (!fileChoosers_.empty()) {
        // One modal chooser at a time per window: a page cannot stack them
        // (each runs a nested loop that holds the UI thread).
        LOG(WARNING) << "Refused a file dialog while another dialog of the window is open";
        if (callback)
            callback->Cancel();
        return true;
    }

    // The nested loop below may release the window's last reference to us.
    CefRefPtr<ClientDialogHandlerGtk> self(this);

    const std::string titleText = title.empty() ? defaultTitle : title.ToString();
    GtkWidget* dialog = gtk_file_chooser_dialog_new(titleText.c_str(), parentWindow(), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, acceptButton, GTK_RESPONSE_ACCEPT, nullptr);
    // Held across the run: the dialog may be destroyed while it is on screen.
    g_object_ref_sink(dialog);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);

    if (kind == FILE_DIALOG_OPEN_MULTIPLE)
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
    // Overwrite confirmation is asked only for Save dialogs whose mode carries the
    // overwrite-prompt flag.
    if (kind == FILE_DIALOG_SAVE)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, (mode & FILE_DIALOG_OVERWRITEPROMPT_FLAG) != 0);
    gtk_file_chooser_set_show_hidden(chooser, (mode & FILE_DIALOG_HIDEREADONLY_FLAG) == 0);

    const std::string defaultPath = defaultFilePath.ToString();
    if (!defaultPath.empty()) {
        // For "/home/u/a.txt", fileName is "a.txt". A path ending in '/' gives an empty name, and
        // the folder is opened instead. For a Save whose target does not exist yet, the name is
        // typed into the name field.
        gtk_file_chooser_set_filename(chooser, defaultPath.c_str());
        const size_t slash = defaultPath.rfind('/');
        const std::string fileName = slash == std::string::npos ? defaultPath : defaultPath.substr(slash + 1);
        if (fileName.empty()) {
            gtk_file_chooser_set_current_folder(chooser, defaultPath.c_str());
        } else if (kind == FILE_DIALOG_SAVE && !g_file_test(defaultPath.c_str(), G_FILE_TEST_EXISTS)) {
            gtk_file_chooser_set_current_name(chooser, fileName.c_str());
        }
    }

    const std::vector<GtkFileFilter*> filters = AddFilters(chooser, acceptFilters);
    // The index counts filters actually added by AddFilters; an out-of-range value leaves the
    // toolkit's default filter.
    if (selectedAcceptFilter >= 0 && selectedAcceptFilter < static_cast<int>(filters.size()))
        gtk_file_chooser_set_filter(chooser, filters[selectedAcceptFilter]);

    // The tag lets CancelDownloadDialogs single this chooser out among fileChoosers_.
    if (CefEngineIsDownloadDestinationDialog(callback))
        g_object_set_data(G_OBJECT(dialog), kDownloadDestination, GINT_TO_POINTER(1));
    // Listed only while gtk_dialog_run's nested loop runs, so the Cancel methods can end it with a
    // response from inside that loop.
    fileChoosers_.push_back(dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    fileChoosers_.remove(dialog);

    bool accepted = response == GTK_RESPONSE_ACCEPT;
    std::vector<CefString> paths;
    int filterIndex = selectedAcceptFilter;
    if (accepted) {
        // The multiple list owns each string and the list itself, and both are freed after
        // copying.
        if (kind == FILE_DIALOG_OPEN_MULTIPLE) {
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* item = names; item; item = item->next) {
                paths.push_back(std::string(static_cast<char*>(item->data)));
                g_free(item->data);
            }
            g_slist_free(names);
        } else {
            gchar* name = gtk_file_chooser_get_filename(chooser);
            if (name)
                paths.push_back(std::string(name));
            g_free(name);
        }
        // Accepted without a file (e.g. a location the toolkit cannot map to a
        // local path): nothing to hand over, so it is a cancel.
        if (paths.empty())
            accepted = false;
        GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
        // The reported index is the chosen filter's position among the added filters. If "All
        // Files" or nothing matches, the caller's selectedAcceptFilter is reported unchanged.
        for (size_t i = 0; i < filters.size(); ++i) {
            if (filters[i] == current) {
                filterIndex = static_cast<int>(i);
                break;
            }
        }
    }
    // The widget is destroyed first, then the reference taken by g_object_ref_sink is dropped,
    // which frees it.
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);

    // Every accepted result carries at least one path; all other outcomes, including a Cancel
    // method's response, become Cancel.
    if (callback) {
        if (accepted)
            callback->Continue(filterIndex, paths);
        else
            callback->Cancel();
    }
    return true;
}

bool ClientDialogHandlerGtk::OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl, JSDialogType type,
                                        const CefString& messageText, const CefString& defaultPromptText,
                                        CefRefPtr<CefJSDialogCallback> callback, bool& suppressMessage)
{
    // Declining returns false, so no dialog is shown for a disabled window or one without a
    // display.
    if (clientHandler_ && clientHandler_->windowDisabled())
        return false;
    if (!HaveDisplay())
        return false;

    std::string title;
    GtkMessageType messageType = GTK_MESSAGE_OTHER;
    bool withCancel = false;
    switch (type) {
        case JSDIALOGTYPE_ALERT:
            title = "JavaScript Alert";
            messageType = GTK_MESSAGE_WARNING;
            break;
        case JSDIALOGTYPE_CONFIRM:
            title = "JavaScript Confirm";
            messageType = GTK_MESSAGE_QUESTION;
            withCancel = true;
            break;
        case JSDIALOGTYPE_PROMPT:
            title = "JavaScript Prompt";
            messageType = GTK_MESSAGE_QUESTION;
            withCancel = true;
            break;
        default: break;
    }
    if (!originUrl.empty())
        title += " - " + originUrl.ToString();

    const std::string message = messageText.ToString();
    GtkWindow* parent = parentWindow();
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, messageType, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (parent) {
        // Modal for its own window only: the process's other windows (and their
        // dialogs) stay usable.
        if (!gtk_window_has_group(parent)) {
            GtkWindowGroup* group = gtk_window_group_new();
            gtk_window_group_add_window(group, parent);
            g_object_unref(group);
        }
        gtk_window_group_add_window(gtk_window_get_group(parent), GTK_WINDOW(dialog));
    }
    // Closing the window hides the dialog rather than destroying it, so the entry is not torn down
    // by the close itself.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (withCancel)
        gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* okButton = gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);

    // The prompt's entry activates the default response, so Enter answers OK with the typed text.
    if (type == JSDIALOGTYPE_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), defaultPromptText.ToString().c_str());
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), entry, TRUE, TRUE, 0);
        g_object_set_data(G_OBJECT(dialog), kPromptEntryKey, entry);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    } else {
        gtk_widget_grab_focus(okButton);
    }

    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Both handlers carry this as their data, which lets destroyDialog disconnect them in one
    // call.
    g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), this);
    g_signal_connect(dialog, "destroy", G_CALLBACK(OnDialogDestroyed), this);
    // The dialog runs without blocking; the answer comes later through OnDialogResponse, and the
    // callback is held in the list until then.
    jsDialogs_.push_back(JSDialog{dialog, callback, browser ? browser->GetIdentifier() : 0});
    reportScriptDialogs();
    gtk_widget_show_all(dialog);
    return true;
}

bool ClientDialogHandlerGtk::OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& messageText,
                                                  bool isReload, CefRefPtr<CefJSDialogCallback> callback)
{
    // A before-unload dialog reuses the confirm path with no origin in the title. OK leaves or
    // reloads, and Cancel stays; the suppress flag is not used.
    const std::string message = messageText.ToString() + "\n\nIs it OK to leave/reload this page?";
    bool suppress = false;
    return OnJSDialog(browser, CefString(), JSDIALOGTYPE_CONFIRM, message, CefString(), callback, suppress);
}

// Retires only the dialogs of the given browser, without answering them. Their callbacks are
// released along with the local list when the method returns.
void ClientDialogHandlerGtk::OnResetDialogState(CefRefPtr<CefBrowser> browser)
{
    const int browserId = browser ? browser->GetIdentifier() : 0;
    // Taken off the list first: releasing a callback may call back into us.
    std::list<JSDialog> ending;
    // next is taken before splicing, because splice moves the node and it would otherwise walk the
    // other list.
    for (auto it = jsDialogs_.begin(); it != jsDialogs_.end();) {
        auto next = std::next(it);
        if (it->browserId == browserId)
            ending.splice(ending.end(), jsDialogs_, it);
        it = next;
    }
    for (JSDialog& entry : ending)
        destroyDialog(entry);
    reportScriptDialogs();
}

void ClientDialogHandlerGtk::CancelOpenDialogs()
{
    // The self reference keeps the handler alive while answers and destroys run code that may drop
    // the window's reference.
    CefRefPtr<ClientDialogHandlerGtk> self(this);
    // A running chooser's nested loop ends with the cancel; its callback is
    // answered when the loop returns.
    for (GtkWidget* chooser : std::list<GtkWidget*>(fileChoosers_))
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    std::list<JSDialog> ending;
    ending.swap(jsDialogs_);
    // Unlike OnResetDialogState, every script dialog gets an explicit negative answer before its
    // dialog is destroyed.
    for (JSDialog& entry : ending) {
        if (entry.callback)
            entry.callback->Continue(false, CefString());
        destroyDialog(entry);
    }
    reportScriptDialogs();
}

void ClientDialogHandlerGtk::CancelDownloadDialogs()
{
    CefRefPtr<ClientDialogHandlerGtk> self(this);
    // Only choosers tagged as download destinations are ended; other file dialogs keep running.
    for (GtkWidget* chooser : std::list<GtkWidget*>(fileChoosers_))
        if (g_object_get_data(G_OBJECT(chooser), kDownloadDestination))
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
}

// Notifies the client handler only when the list changes between empty and non-empty, so repeated
// calls with the same state send nothing.
void ClientDialogHandlerGtk::reportScriptDialogs()
{
    const bool shown = !jsDialogs_.empty();
    if (shown == scriptDialogShown_)
        return;
    scriptDialogShown_ = shown;
    if (clientHandler_)
        clientHandler_->scriptDialogShown(shown);
}

// The entry is nulled and the handlers disconnected before destroying. Otherwise the destroy
// signal would reach OnDialogDestroyed for a dialog we are already removing. A second call on the
// same entry does nothing.
void ClientDialogHandlerGtk::destroyDialog(JSDialog& entry)
{
    if (!entry.dialog)
        return;
    GtkWidget* dialog = entry.dialog;
    entry.dialog = nullptr;
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_widget_destroy(dialog);
}

void ClientDialogHandlerGtk::OnDialogDestroyed(GtkWidget* dialog, ClientDialogHandlerGtk* handler)
{
    // Destroyed by someone else (e.g. with its parent): the page gets the
    // cancel answer when the callback goes.
    CefRefPtr<ClientDialogHandlerGtk> self(handler);
    std::list<JSDialog> ending;
    for (auto it = handler->jsDialogs_.begin(); it != handler->jsDialogs_.end(); ++it) {
        if (it->dialog == dialog) {
            // Nulling the widget first means the entry is never destroyed a second time when it is
            // released.
            it->dialog = nullptr;
            ending.splice(ending.end(), handler->jsDialogs_, it);
            break;
        }
    }
    handler->reportScriptDialogs();
}

void ClientDialogHandlerGtk::OnDialogResponse(GtkDialog* dialog, int responseId, ClientDialogHandlerGtk* handler)
{
    CefRefPtr<ClientDialogHandlerGtk> self(handler);
    auto it = handler->jsDialogs_.begin();
    while (it != handler->jsDialogs_.end() && it->dialog != GTK_WIDGET(dialog))
        ++it;
    if (it == handler->jsDialogs_.end())
        return;

    // The callback is copied out so it stays alive even if answering removes its list entry.
    CefRefPtr<CefJSDialogCallback> callback = it->callback;
    switch (responseId) {
        case GTK_RESPONSE_CANCEL:
        case GTK_RESPONSE_DELETE_EVENT:
            if (callback)
                callback->Continue(false, CefString());
            break;
        case GTK_RESPONSE_OK: {
            std::string text;
            auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), kPromptEntryKey));
            if (entry)
                text = gtk_entry_get_text(GTK_ENTRY(entry));
            if (callback)
                callback->Continue(true, text);
            break;
        }
        // Other response ids give no answer, but the dialog is still retired below.
        default: break;  // no answer: the callback is released with the dialog
    }

    // The answer may have run engine code that changed the list.
    for (auto entry = handler->jsDialogs_.begin(); entry != handler->jsDialogs_.end(); ++entry) {
        if (entry->dialog == GTK_WIDGET(dialog)) {
            std::list<JSDialog> ending;
            ending.splice(ending.end(), handler->jsDialogs_, entry);
            handler->destroyDialog(ending.front());
            break;
        }
    }
    handler->reportScriptDialogs();
}

}  // namespace client
