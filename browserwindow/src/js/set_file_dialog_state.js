// cefclient.setFileDialogState.
var cefclient;
if (!cefclient)
    cefclient = {};
(function() {
    cefclient.setFileDialogState = function(files, index) {
        native function setFileDialogState();
        return setFileDialogState(files, index);
    };
})();
