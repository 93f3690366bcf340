// cefclient.sendMessage and the page's default window-event hooks.
var cefclient;
if (!cefclient)
    cefclient = {};
(function() {
    cefclient.sendMessage = function(name, arguments, title, initialDirectory) {
        native function sendMessage();
        return sendMessage(name, arguments, title, initialDirectory);
    };
    cefclient.handleWindowResized = function(name) { return true; };
    cefclient.handleWindowClosed = function(name) { return true; };
    cefclient.handleWindowState = function(name) { return true; };
    cefclient.handleWindowVisibility = function(name) { return true; };
    cefclient.handleZoomlevel = function(name) { return true; };
    cefclient.handleDownload = function(name) { return true; };
    cefclient.handleFileDragDrop = function(name) { return true; };
})();
