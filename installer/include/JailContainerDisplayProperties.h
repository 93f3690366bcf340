#pragma once

#include <string>

#include "JailContainerExport.h"

// How an installer run is shown: interactive, silent or headless, with the
// installer window's size and policies.
class QX_JAIL_API JailContainerDisplayProperties {
public:
    enum DisplayMode : int {
        INTERACTIVE = 0,  // the installer window is shown; pages may open pop-ups
        SILENT = 1,       // no window; the silent road runs
        HEADLESS = 2      // the installer window exists but is never shown
    };

    static const std::string DEFAULT_TITLE;
    static constexpr int DEFAULT_WIDTH = 475;
    static constexpr int DEFAULT_HEIGHT = 395;
    static constexpr bool DEFAULT_RESIZE_POLICY = false;
    static constexpr bool DEFAULT_SHOW_SPLASH_POLICY = true;
    static const JailContainerDisplayProperties DEFAULT_SILENT_PROPERTIES;
    static const JailContainerDisplayProperties DEFAULT_HEADLESS_PROPERTIES;
    static const JailContainerDisplayProperties DEFAULT_INTERACTIVE_PROPERTIES;

    JailContainerDisplayProperties(DisplayMode mode, const std::string& title, int width, int height, bool resizeable,
                                   bool showSplash);
    virtual ~JailContainerDisplayProperties();
    JailContainerDisplayProperties(const JailContainerDisplayProperties&) = default;
    JailContainerDisplayProperties& operator=(const JailContainerDisplayProperties&) = default;

    static JailContainerDisplayProperties createInteractiveProperties(const std::string& title, int width, int height,
                                                                      bool resizeable, bool showSplash);

    DisplayMode getDisplayMode() const { return mode_; }
    std::string getTitle() const { return title_; }
    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    bool isResizeable() const { return resizeable_; }
    bool shouldShowSplash() const { return showSplash_; }

    bool isInteractive() const { return mode_ == INTERACTIVE; }
    bool isSilent() const { return mode_ == SILENT; }
    bool isHeadless() const { return mode_ == HEADLESS; }

private:
    DisplayMode mode_;
    std::string title_;
    int width_;
    int height_;
    bool resizeable_;
    bool showSplash_;
};
