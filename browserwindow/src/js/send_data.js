// cefclient.sendData; registered after create_channel.js, which makes cefclient.
(function() {
    cefclient.sendData = function(channelName, data) {
        native function sendData();
        return sendData(channelName, data);
    };
})();
