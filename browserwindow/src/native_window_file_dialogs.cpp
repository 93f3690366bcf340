// The page's file dialogs: the commands that open them and the answer that
// goes back to the page.
#include <exception>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "foundation/log/swallowed.h"
#include "include/base/cef_logging.h"
#include "native_window_process_message_args.h"
#include "native_window_process_message_handler.h"

using namespace process_message_args;

namespace native_window {
namespace {

// Appended to the command's name, so the page reads the command that was called wrongly.
const char kFileTypesArgumentsWarning[] =
    " takes three arguments, a list of file types, the title, and the initial "
    "directory.";
const char kFileTypeFilterWarning[] = "All file type filters must be strings.";
const char kOpenFolderArgumentsWarning[] =
    "The first argument to openFolder is a list with the first element a string "
    "containing the initial folder. The second argument is a string containing the "
    "title.";
const char kOpenFolderFolderWarning[] =
    "The first argument to openFolder is a list with the first element a string "
    "containing the initial folder.";

// The only filter the application's open and save dialogs offer.
const char kAppFileExtension[] = ".tzapp";
const char kOpenIconTitle[] = "Open Icon File";

}  // namespace

// ---------------------------------------------------------------------------
// File dialogs.
//
// When entry 0 of the argument list is not the list the command takes, the
// entries after it are not where the command expects them either: nothing
// more is read, and the dialog opens with an empty title and default path
// (and, for the filter-list commands, no filters), as if the page had given
// no arguments.

bool NativeWindowProcessMessageDelegate::showFileDialog(CefRefPtr<CefProcessMessage> message,
                                                        CefRefPtr<CefBrowser> browser, const std::string& name,
                                                        int mode)
{
    NWPM_TRACE();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    const size_t count = argumentCount(args);
    // A wrong argument list only warns: the dialog still opens with whatever could be read.
    if (count != 3 || !hasType(args, 0, VTYPE_LIST) || !hasType(args, 1, VTYPE_STRING) ||
        !hasType(args, 2, VTYPE_STRING))
        warnInPage(browser, name + kFileTypesArgumentsWarning);

    std::vector<CefString> filters;
    std::string title;
    std::string defaultPath;
    if (hasType(args, 0, VTYPE_LIST)) {
        CefRefPtr<CefListValue> types = args->GetList(0);
        // A null list yields no filters. One entry that is not a string stops the command: the
        // page is warned, no dialog opens, and it still counts as handled.
        for (size_t i = 0; types && i < types->GetSize(); ++i) {
            if (types->GetType(i) != VTYPE_STRING) {
                warnInPage(browser, kFileTypeFilterWarning);
                return true;
            }
            filters.push_back(types->GetString(i));
        }
        // Title and path are read by position, so a list with only two entries leaves the default
        // path empty.
        if (count > 1)
            title = stringAt(args, 1);
        if (count > 2)
            defaultPath = resolveInitialFolder(stringAt(args, 2));
    }
    runFileDialog(browser, name, mode, title, defaultPath, filters);
    return true;
}

bool NativeWindowProcessMessageDelegate::handleOpenFolder(CefRefPtr<CefProcessMessage> message,
                                                          CefRefPtr<CefBrowser> browser)
{
    NWPM_TRACE();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    const size_t count = argumentCount(args);
    if (count != 2 || !hasType(args, 0, VTYPE_LIST) || !hasType(args, 1, VTYPE_STRING))
        warnInPage(browser, kOpenFolderArgumentsWarning);

    std::string title;
    std::string defaultPath;
    if (count > 0) {
        // The folder argument must be a list holding exactly one string; a list such as two paths,
        // or any other type, warns and opens at the default path.
        CefRefPtr<CefListValue> folder = hasType(args, 0, VTYPE_LIST) ? args->GetList(0) : nullptr;
        if (folder && folder->GetSize() == 1 && folder->GetType(0) == VTYPE_STRING)
            defaultPath = resolveInitialFolder(folder->GetString(0).ToString());
        else
            warnInPage(browser, kOpenFolderFolderWarning);
        // The title is read only when entry 0 is a list and there are exactly two arguments, so a
        // third argument leaves the title empty.
        if (folder && count == 2)
            title = stringAt(args, 1);
    }
    runFileDialog(browser, "openFolder", kOpenFolderMode, title, defaultPath, {});
    return true;
}

// An open or save dialog for the application's own files: the arguments are
// ([initial folder], title).
void NativeWindowProcessMessageDelegate::runAppFileDialog(CefRefPtr<CefProcessMessage> message,
                                                          CefRefPtr<CefBrowser> browser, const char* name, int mode)
{
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    std::string title;
    std::string defaultPath;
    // No warnings are given here: anything but a list in entry 0 opens the dialog with an empty
    // title and path.
    if (hasType(args, 0, VTYPE_LIST)) {
        defaultPath = resolveInitialFolder(stringAt(args->GetList(0), 0));
        title = stringAt(args, 1);
    }
    runFileDialog(browser, name, mode, title, defaultPath, {CefString(kAppFileExtension)});
}

bool NativeWindowProcessMessageDelegate::handleOpenFile(CefRefPtr<CefProcessMessage> message,
                                                        CefRefPtr<CefBrowser> browser)
{
    NWPM_TRACE();
    runAppFileDialog(message, browser, "openFile", kOpenMode);
    return true;
}

bool NativeWindowProcessMessageDelegate::handleSaveFile(CefRefPtr<CefProcessMessage> message,
                                                        CefRefPtr<CefBrowser> browser)
{
    NWPM_TRACE();
    runAppFileDialog(message, browser, "saveFile", kSaveMode);
    return true;
}

bool NativeWindowProcessMessageDelegate::handleOpenIcon(CefRefPtr<CefProcessMessage> /*message*/,
                                                        CefRefPtr<CefBrowser> browser)
{
    NWPM_TRACE();
    // The page's arguments are not read; the filters are image MIME types, not extensions.
    runFileDialog(browser, "openIcon", kOpenMode, kOpenIconTitle, std::string(),
                  {CefString("image/jpeg"), CefString("image/png"), CefString("image/gif")});
    return true;
}

void NativeWindowProcessMessageDelegate::runFileDialog(CefRefPtr<CefBrowser> browser, const std::string& name, int mode,
                                                       const std::string& title, const std::string& defaultPath,
                                                       const std::vector<CefString>& filters)
{
    // Without a browser or host no dialog opens and no callback is made, so the page gets no
    // answer.
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    if (!host)
        return;
    // The callback keeps the command's name and the browser so that the answer can go back to that
    // page under that name.
    host->RunFileDialog(static_cast<CefBrowserHost::FileDialogMode>(mode), title, defaultPath, filters, 0,
                        new RunFileDialogCallback(name, browser));
}

std::string NativeWindowProcessMessageDelegate::stripTrailingSlash(const std::string& path)
{
    // Only one slash is removed: "/a//" becomes "/a/".
    if (!path.empty() && path.back() == '/')
        return path.substr(0, path.size() - 1);
    return path;
}

std::string NativeWindowProcessMessageDelegate::resolveInitialFolder(const std::string& folder)
{
    // An empty text names no place; a NUL would cut the name short where the
    // file system reads it.
    if (folder.empty() || folder.find('\0') != std::string::npos)
        return std::string();
    Poco::Path path;
    // A path Poco cannot parse natively also yields an empty result, which the dialog takes as its
    // default place.
    if (!path.tryParse(folder, Poco::Path::PATH_NATIVE))
        return std::string();
    try {
        const std::string text = path.toString();
        Poco::File entry(path);
        if (entry.exists()) {
            // An existing directory ends in exactly one slash, e.g. "/home/u" becomes "/home/u/",
            // so the dialog opens inside it.
            if (entry.isDirectory())
                return (!text.empty() && text.back() == '/') ? text : text + "/";
            // An existing file keeps its name without a trailing slash, so the dialog can
            // preselect it.
            return stripTrailingSlash(text);
        }
        LOG(INFO) << "File does not exist";
        // A missing entry is kept only when its parent directory exists, e.g. "/tmp/new.txt" with
        // "/tmp" present; a path with no parent gives an empty result.
        const std::string parentText = path.parent().toString();
        if (parentText.empty())
            return std::string();
        Poco::File parent(parentText);
        if (parent.exists() && parent.isDirectory())
            return stripTrailingSlash(text);
    } catch (const Poco::Exception&) {
        foundation::log::log_swallowed("NativeWindowProcessMessageDelegate::resolveInitialFolder");
    } catch (const std::exception&) {
        foundation::log::log_swallowed("NativeWindowProcessMessageDelegate::resolveInitialFolder");
    }
    return std::string();
}

// ---------------------------------------------------------------------------

RunFileDialogCallback::RunFileDialogCallback(const std::string& name, CefRefPtr<CefBrowser> browser)
    : name_(name), browser_(browser)
{}

RunFileDialogCallback::~RunFileDialogCallback() {}

void RunFileDialogCallback::OnFileDialogDismissed(int selectedAcceptFilter, const std::vector<CefString>& filePaths)
{
    // Without a browser to answer, the dialog's result is dropped.
    if (!browser_)
        return;
    // The reply carries the command's name, so the page can match the answer to the command it
    // sent.
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(name_);
    CefRefPtr<CefListValue> paths = CefListValue::Create();
    // Paths keep the dialog's order; an empty selection sends an empty list.
    for (size_t i = 0; i < filePaths.size(); ++i)
        paths->SetString(i, filePaths[i]);
    CefRefPtr<CefListValue> args = reply->GetArgumentList();
    args->SetList(0, paths);
    // Index 1 carries the index of the filter the user chose.
    args->SetInt(1, selectedAcceptFilter);
    browser_->SendProcessMessage(PID_RENDERER, reply);
}

}  // namespace native_window
