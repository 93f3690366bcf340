// Tells the browser process, just before the page opens a pop-up (window.open,
// document.open with a window's arguments, a link or form with a target),
// that this page asks for it, and when it asked but none opened; the browser
// lets only pages of the window's trusted origin open one without a user
// gesture. Built-ins are taken before page code runs.
(function(report) {
    var apply = Reflect.apply, addEL = EventTarget.prototype.addEventListener;
    var w = window, open = w.open, docOpen = Document.prototype.open;
    var closest = Element.prototype.closest, getAttr = Element.prototype.getAttribute, ElementC = Element;
    var StringC = String, lower = String.prototype.toLowerCase;
    var sameWindow = {'': 1, '_self': 1, '_parent': 1, '_top': 1};
    function targetsAnotherWindow(el) {
        var target = apply(getAttr, el, ['target']);
        return target !== null && !sameWindow[apply(lower, StringC(target), [])];
    }
    w.open = function() {
        report(true);
        var opened = apply(open, this, arguments);
        if (!opened)
            report(false);
        return opened;
    };
    Document.prototype.open = function() {
        if (arguments.length < 3)
            return apply(docOpen, this, arguments);
        report(true);
        var opened = apply(docOpen, this, arguments);
        if (!opened)
            report(false);
        return opened;
    };
    // Once the event reached the window without being cancelled: the link or
    // form goes on to open its window.
    apply(addEL, w, ['click', function(e) {
        var target = e.target;
        if (e.defaultPrevented || !(target instanceof ElementC))
            return;
        var link = apply(closest, target, ['a[href], area[href]']);
        if (link && targetsAnotherWindow(link))
            report(true);
    }, false]);
    apply(addEL, w, ['submit', function(e) {
        if (!e.defaultPrevented && e.target instanceof ElementC && targetsAnotherWindow(e.target))
            report(true);
    }, false]);
})
