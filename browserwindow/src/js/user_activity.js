// Tells the host of the user's keys and clicks, at most once every 2 seconds.
(function() {
    var recentlyReported;
    var reportingFunction = function(event) {
        if (!recentlyReported) {
            window.reportUserActivity();
            recentlyReported = true;
            setTimeout(function() { recentlyReported = false; }, 2000);
        }
    };
    window.addEventListener('keydown', reportingFunction, true);
    window.addEventListener('pointerdown', reportingFunction, true);
})();
