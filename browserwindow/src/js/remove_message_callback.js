// cefclient.removeMessageCallback.
var cefclient;
if (!cefclient)
    cefclient = {};
(function() {
    cefclient.removeMessageCallback = function(name) {
        native function removeMessageCallback();
        return removeMessageCallback(name);
    };
})();
