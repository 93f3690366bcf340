#pragma once

// The host's exit with in-process browsers open: a hook stops them (no
// event reaches a host any more) before the engine's own hooks run.

class InProcessBrowserApp;

void registerForExit(InProcessBrowserApp* app);
void unregisterForExit(InProcessBrowserApp* app);

// Exit hooks run in the reverse order of their registration. The engine, its
// toolkit and the GL driver register theirs while they start and open their
// first window, after the one above: registered again after each of those
// steps, the hook runs before theirs and stops the deliveries while the
// windows' objects still work.
enum class ExitHookStep : unsigned { EngineStarted = 1, WindowCreated = 2, WindowShown = 4 };

void registerExitHookAfter(ExitHookStep step);

// A call that failed while another thread runs the host's exit: the failure
// is the exit's own stop, not the host's to handle, so the caller waits
// (bounded) for the exit to end the process before it fails.
void outwaitExit();
