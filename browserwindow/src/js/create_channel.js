// cefclient.createChannel (binary data channels).
var cefclient;
if (!cefclient)
    cefclient = {};
(function() {
    cefclient.createChannel = function(channelName, receiveCallback, scope) {
        native function createChannel();
        return createChannel(channelName, receiveCallback, scope);
    };
})();
