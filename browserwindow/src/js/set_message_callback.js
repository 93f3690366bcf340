// cefclient.setMessageCallback.
var cefclient;
if (!cefclient)
    cefclient = {};
(function() {
    cefclient.setMessageCallback = function(name, callback) {
        native function setMessageCallback();
        return setMessageCallback(name, callback);
    };
})();
