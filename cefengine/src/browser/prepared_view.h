#pragma once

#include <webkit2/webkit2.h>

#include <vector>

namespace cefengine {

// Views made ahead of their browser, one per engine context at most: made
// with the layer's default settings, their web process (with the web
// extension) and the context's network process already started, kept until
// the next browser of that context takes one. UI thread.

// False when |context| already has one.
bool PrepareView(WebKitWebContext* context);
// The prepared view of |context| with its one reference, or null. The
// messages its web process sent while it waited for its browser are moved
// to |held| (one reference each), oldest first.
WebKitWebView* TakePreparedView(WebKitWebContext* context, std::vector<WebKitUserMessage*>* held);
// Lets the prepared view of |context| go (all of them for null).
void DropPreparedViews(WebKitWebContext* context);
// Before a view made by PrepareView closes: the engine holds the view (and
// with it its context and the context's network process) until its web
// process answers the script that started it; a view closed while that
// process still starts never gets the answer. Such a view (which has never
// run a page) is taken out of its window with its load stopped, and closed
// once the answer came (its web process ended after a bound, but not before
// it has started, unless it never does). True when the view was taken so;
// the caller then closes nothing.
bool EndUnansweredStart(WebKitWebView* view);
// The view has committed a page: its web process runs, and a page it holds
// (an unload beacon, say) must not be lost by ending it at close.
void ForgetUnansweredStart(WebKitWebView* view);

}  // namespace cefengine
