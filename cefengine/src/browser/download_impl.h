#pragma once

#include <webkit2/webkit2.h>

namespace cefengine {

// Routes the context's downloads to the download handler of the browser that
// started them.
void WatchDownloads(WebKitWebContext* context);

}  // namespace cefengine
