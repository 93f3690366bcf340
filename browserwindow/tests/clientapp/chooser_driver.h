#pragma once

// Finds the real GTK file choosers on screen and answers them as a user would;
// finds the widget that shows a browser's page.
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_engine_layer.h"

namespace bwtest {

// The visible top-level windows of |type|.
inline std::vector<GtkWidget*> VisibleToplevels(GType type)
{
    std::vector<GtkWidget*> found;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(w))
            found.push_back(w);
    }
    g_list_free(tops);
    return found;
}

// The widget that shows |browser|'s page (where clicks go), or null.
inline GtkWidget* PageWidget(CefRefPtr<CefBrowser> browser)
{
    GtkWidget* wrapper = CefEngineGetBrowserWidget(browser);
    if (!wrapper || !GTK_IS_BIN(wrapper))
        return nullptr;
    return gtk_bin_get_child(GTK_BIN(wrapper));
}

inline std::string TakeString(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Answers the next file chooser. The chooser runs a nested loop, so the
// driver is a timer installed before the dialog is asked for; |step| is
// called on each tick while a chooser is on screen and returns true once it
// has answered it. A chooser left unanswered is cancelled after a while, so
// that a failing test cannot hang in the nested loop.
class ChooserDriver {
public:
    static constexpr int kGiveUpMs = 20000;

    explicit ChooserDriver(std::function<bool(GtkFileChooser*, GtkDialog*)> step) : step_(std::move(step))
    {
        source_ = g_timeout_add(20, &ChooserDriver::Tick, this);
    }
    ~ChooserDriver()
    {
        if (source_)
            g_source_remove(source_);
    }
    ChooserDriver(const ChooserDriver&) = delete;
    ChooserDriver& operator=(const ChooserDriver&) = delete;

    bool seen() const { return seen_; }
    bool answered() const { return answered_; }
    bool gaveUp() const { return gaveUp_; }

private:
    static gboolean Tick(gpointer data)
    {
        auto* self = static_cast<ChooserDriver*>(data);
        std::vector<GtkWidget*> choosers = VisibleToplevels(GTK_TYPE_FILE_CHOOSER_DIALOG);
        if (choosers.empty())
            return G_SOURCE_CONTINUE;
        GtkWidget* dialog = choosers.front();
        if (!self->seen_) {
            self->seen_ = true;
            self->firstSeen_ = std::chrono::steady_clock::now();
        }
        if (self->step_(GTK_FILE_CHOOSER(dialog), GTK_DIALOG(dialog))) {
            self->answered_ = true;
            self->source_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (std::chrono::steady_clock::now() - self->firstSeen_ > std::chrono::milliseconds(kGiveUpMs)) {
            self->gaveUp_ = true;
            self->source_ = 0;
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    std::function<bool(GtkFileChooser*, GtkDialog*)> step_;
    guint source_ = 0;
    bool seen_ = false;
    bool answered_ = false;
    bool gaveUp_ = false;
    std::chrono::steady_clock::time_point firstSeen_;
};

}  // namespace bwtest
