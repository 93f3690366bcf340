// The window-state queries of cefclient.
var cefclient;
if (!cefclient)
    cefclient = {};
(function() {
    cefclient.isVisible = function() {
        native function isVisible();
        return isVisible();
    };
    cefclient.isFullscreen = function() {
        native function isFullscreen();
        return isFullscreen();
    };
    cefclient.isMaximized = function() {
        native function isMaximized();
        return isMaximized();
    };
    cefclient.isMinimized = function() {
        native function isMinimized();
        return isMinimized();
    };
    cefclient.isResizable = function() {
        native function isResizable();
        return isResizable();
    };
    cefclient.getMaxSize = function() {
        native function getMaxSize();
        return getMaxSize();
    };
    cefclient.getMinSize = function() {
        native function getMinSize();
        return getMinSize();
    };
    cefclient.getPosition = function() {
        native function getPosition();
        return getPosition();
    };
    cefclient.getOuterPosition = function() {
        native function getOuterPosition();
        return getOuterPosition();
    };
    cefclient.isZoomEnabled = function() {
        native function isZoomEnabled();
        return isZoomEnabled();
    };
    cefclient.getOrigin = function() {
        native function getOrigin();
        return getOrigin();
    };
    cefclient.getZoomLevel = function() {
        native function getZoomLevel();
        return getZoomLevel();
    };
    cefclient.isWindowActivated = function() {
        native function isWindowActivated();
        return isWindowActivated();
    };
    cefclient.areAllWindowsActive = function() {
        native function areAllWindowsActive();
        return areAllWindowsActive();
    };
    cefclient.isWindowModal = function() {
        native function isWindowModal();
        return isWindowModal();
    };
    cefclient.isAlwaysOnTop = function() {
        native function isAlwaysOnTop();
        return isAlwaysOnTop();
    };
})();
