// cefclient.clearFileDialogState.
var cefclient;
if (!cefclient)
    cefclient = {};
(function() {
    cefclient.clearFileDialogState = function() {
        native function clearFileDialogState();
        return clearFileDialogState();
    };
})();
