#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace cefengine {

// After OpenSchemeRequests (the IO thread started) handlers are made.
// CancelSchemeRequests (UI thread, at shutdown, before the IO thread stops)
// cancels every live handler on the IO thread, waits for that, and no handler
// is made afterwards; the engine requests fail through posted UI tasks.
void OpenSchemeRequests();
void CancelSchemeRequests();

// Serves |scheme| in |context| through the registered CEF scheme handler
// factories (asked on the IO thread).
void RegisterSchemeWithEngine(WebKitWebContext* context, const std::string& scheme);

}  // namespace cefengine
