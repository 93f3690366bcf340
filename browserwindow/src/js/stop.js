// cefclient.stop; registered after create_channel.js, which makes cefclient.
(function() {
    cefclient.stop = function(channelName) {
        native function stop();
        return stop(channelName);
    };
})();
