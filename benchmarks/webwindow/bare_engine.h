#pragma once

// What the bare WebKitGTK reference programs share: the engine set up to draw
// the way the engine layer draws (no compositing, no DMA-BUF renderer, no
// hardware acceleration), a window holding one view, and a bounded main loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace startup_bench {

// Sets the drawing path and opens the display; false when there is none.
bool initBareEngine(int* argc, char*** argv);

// A 400x300 top-level window holding a new view with hardware acceleration
// off; neither is shown yet.
struct BareView {
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
};
BareView makeBareView();

// Runs the main loop until `done` holds or `seconds` have passed; whether
// `done` held.
bool iterateUntil(const std::function<bool()>& done, unsigned seconds);

}  // namespace startup_bench
