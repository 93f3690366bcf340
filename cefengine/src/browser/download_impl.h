#ifndef CEFENGINE_SRC_BROWSER_DOWNLOAD_IMPL_H_
#define CEFENGINE_SRC_BROWSER_DOWNLOAD_IMPL_H_

#include <webkit2/webkit2.h>

namespace cefengine {

// Routes the context's downloads to the download handler of the browser that
// started them.
void WatchDownloads(WebKitWebContext* context);

}  // namespace cefengine

#endif  // CEFENGINE_SRC_BROWSER_DOWNLOAD_IMPL_H_
