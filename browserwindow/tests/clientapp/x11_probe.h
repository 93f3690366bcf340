// X11 facts about a window, kept apart from the tests because Xlib's macros
// clash with GoogleTest's names.
#pragma once

struct X11WindowFacts {
    int width = 0;
    int height = 0;
    bool mapped = false;
    bool overrideRedirect = false;
    bool inputOutput = false;
    bool childOfRoot = false;
};

// False when the window does not exist on the engine's display.
bool ProbeX11Window(unsigned long window, X11WindowFacts& facts);
