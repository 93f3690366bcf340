// A hidden 1 x 1 X11 window that parents browsers created before their own
// native window exists (pop-ups); they are moved into their window later.
#pragma once

#include "include/internal/cef_linux.h"

namespace client {

class TempWindowX11 {
public:
    TempWindowX11();
    ~TempWindowX11();

    // The hidden window of the live temporary window (0 when none exists or it
    // could not be created).
    static unsigned long GetWindowHandle();

private:
    void CreateTempWindow();
    void CloseTempWindow();

    unsigned long xwindow_;
    XDisplay* xdisplay_;

    TempWindowX11(const TempWindowX11&) = delete;
    TempWindowX11& operator=(const TempWindowX11&) = delete;
};

}  // namespace client
