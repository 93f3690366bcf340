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

}  // namespace cefengine
