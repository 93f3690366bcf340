// Tells the host of the user's keys and clicks, at most once every 2 seconds.
(function() {
    var recentlyReported;
    var reportingFunction = function(event) {
        if (!recentlyReported) {
            // Refused in a frame of another origin than the main frame's.
            try {
                window.reportUserActivity();
            } catch (e) {
                return;
            }
            recentlyReported = true;
            setTimeout(function() { recentlyReported = false; }, 2000);
        }
    };
    window.addEventListener('keydown', reportingFunction, true);
    window.addEventListener('pointerdown', reportingFunction, true);
})();
