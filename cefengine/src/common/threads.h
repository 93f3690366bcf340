#pragma once

#include <glib.h>

#include <functional>

#include "include/cef_task.h"

namespace cefengine {

enum class ProcessRole { kBrowser, kRenderer };

// Browser process: the calling thread becomes TID_UI; starts the IO and file
// threads.
void StartBrowserThreads();
// Renderer (web process): the calling thread becomes TID_RENDERER.
void StartRendererThreads();
// Stops the IO and file threads (tasks still queued there are dropped).
void StopThreads();

ProcessRole GetProcessRole();

// The GLib context that runs the thread's tasks, or null when the thread does
// not exist in this process.
GMainContext* GetThreadContext(CefThreadId id);

// Posts |fn| to thread |id| after |delay_ms|. False when the thread does not
// exist.
bool PostFunction(CefThreadId id, std::function<void()> fn, int64 delay_ms = 0);

// Runs |fn| on |id| and waits for it (runs at once when already there).
bool RunSync(CefThreadId id, std::function<void()> fn);

}  // namespace cefengine
