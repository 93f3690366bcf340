/*
 * Defines the three preset display configurations and the constructor, which stores mode, title,
 * size, resize flag and splash flag exactly as given. Callers either take a preset or build an
 * interactive configuration through `createInteractiveProperties`.
 */
#include "JailContainerDisplayProperties.h"

// Defined in this order: the interactive defaults copy the title.
const std::string JailContainerDisplayProperties::DEFAULT_TITLE;
// Silent has no size and no flags, since nothing is shown.
const JailContainerDisplayProperties JailContainerDisplayProperties::DEFAULT_SILENT_PROPERTIES(SILENT, "", 0, 0, false,
                                                                                               false);
// Headless keeps the default width and height but turns off resizing and the splash.
const JailContainerDisplayProperties JailContainerDisplayProperties::DEFAULT_HEADLESS_PROPERTIES(HEADLESS, "",
                                                                                                 DEFAULT_WIDTH,
                                                                                                 DEFAULT_HEIGHT, false,
                                                                                                 false);
const JailContainerDisplayProperties JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES(
    INTERACTIVE, DEFAULT_TITLE, DEFAULT_WIDTH, DEFAULT_HEIGHT, DEFAULT_RESIZE_POLICY, DEFAULT_SHOW_SPLASH_POLICY);

// Performs no validation: zero or negative sizes and an empty title are stored unchanged.
JailContainerDisplayProperties::JailContainerDisplayProperties(DisplayMode mode, const std::string& title, int width,
                                                               int height, bool resizeable, bool showSplash)
    : mode_(mode), title_(title), width_(width), height_(height), resizeable_(resizeable), showSplash_(showSplash)
{}

JailContainerDisplayProperties::~JailContainerDisplayProperties() = default;

// The only factory. Silent and headless configurations come from the presets above.
JailContainerDisplayProperties JailContainerDisplayProperties::createInteractiveProperties(const std::string& title,
                                                                                           int width, int height,
                                                                                           bool resizeable,
                                                                                           bool showSplash)
{
    return JailContainerDisplayProperties(INTERACTIVE, title, width, height, resizeable, showSplash);
}
