// Tells the browser process which document opens a pop-up, so that it lets
// only documents of the window's trusted origin open one without a user
// gesture and trusts only their pop-ups. report(true) comes just before a
// window.open (or document.open with a window's arguments) and report(false)
// once it returns: a pop-up that the engine opens in between is that call's,
// and none may use the report later. A click or submit reports the address
// and target name of the link or form that goes on to open a window (or only
// that there was a click): the next pop-up of that address and name is
// theirs, any other pop-up or the next report ends it. Built-ins are taken
// before page code runs.
(function(report) {
    var apply = Reflect.apply, addEL = EventTarget.prototype.addEventListener;
    var w = window, d = document, open = w.open, docOpen = Document.prototype.open;
    var closest = Element.prototype.closest, getAttr = Element.prototype.getAttribute;
    var querySelector = Document.prototype.querySelector, composedPath = Event.prototype.composedPath;
    var FormC = w.HTMLFormElement, submit = FormC.prototype.submit;
    var StringC = String, lower = String.prototype.toLowerCase;
    function getter(proto, name) {
        try { return Object.getOwnPropertyDescriptor(proto, name).get; } catch (x) { return null; }
    }
    var anchorHref = getter(w.HTMLAnchorElement.prototype, 'href');
    var areaHref = getter(w.HTMLAreaElement.prototype, 'href');
    var formAction = getter(FormC.prototype, 'action');
    var sameWindow = {'': 1, '_self': 1, '_parent': 1, '_top': 1};
    function call(name, self, args) {
        try { return apply(name, self, args || []); } catch (x) { return null; }
    }
    // The target another window would be opened for, or null.
    function otherWindow(el, attribute) {
        var target = el ? call(getAttr, el, [attribute]) : null;
        if (target === null || target === '') {
            var base = call(querySelector, d, ['base[target]']);
            target = base ? call(getAttr, base, ['target']) : null;
        }
        if (target === null)
            return null;
        target = StringC(target);
        return sameWindow[apply(lower, target, [])] ? null : target;
    }
    // A function of a frame that is gone (called on another document) cannot
    // report: it does nothing.
    function around(fn, self, args) {
        if (report(true) !== true)
            return null;
        try { return apply(fn, self, args); } finally { report(false); }
    }
    w.open = function() { return around(open, this, arguments); };
    Document.prototype.open = function() {
        if (arguments.length < 3)
            return apply(docOpen, this, arguments);
        return around(docOpen, this, arguments);
    };
    function reportForm(form, submitter) {
        var target = submitter ? otherWindow(submitter, 'formtarget') : null;
        if (target === null)
            target = otherWindow(form, 'target');
        var action = formAction ? call(formAction, form) : null;
        if (target !== null && action !== null)
            return report(true, StringC(action), target);
        return report(true, '', null);
    }
    // |first| may come from another frame's script (no instanceof): the
    // built-ins check what they are given.
    function reportClick(first) {
        var link = first ? call(closest, first, ['a[href], area[href]']) : null;
        var target = link ? otherWindow(link, 'target') : null;
        var href = link ? call(anchorHref, link) : null;
        if (link && href === null)
            href = call(areaHref, link);
        if (target === null || href === null)
            return report(true, '', null);
        return report(true, StringC(href), target);
    }
    // Every click ends an earlier link's report; one on a link that opens
    // another window starts its own. The link may sit in a shadow tree.
    // Taken first, at the window: the page cannot keep a click from it.
    apply(addEL, w, ['click', function(e) {
        var first = call(composedPath, e);
        reportClick(first && first[0]);
    }, true]);
    // A click on an element outside the document (a link made and clicked by
    // script) follows the link but reaches no listener of the window: it is
    // reported here.
    var connected = getter(w.Node.prototype, 'isConnected'), typeOf = getter(Event.prototype, 'type');
    var click = w.HTMLElement.prototype.click, dispatch = EventTarget.prototype.dispatchEvent;
    function outside(node) {
        return connected !== null && call(connected, node) === false;
    }
    w.HTMLElement.prototype.click = function() {
        if (outside(this) && reportClick(this) !== true)
            return undefined;
        return apply(click, this, arguments);
    };
    EventTarget.prototype.dispatchEvent = function(e) {
        if (outside(this) && typeOf !== null && call(typeOf, e) === 'click' && reportClick(this) !== true)
            return false;
        return apply(dispatch, this, arguments);
    };
    apply(addEL, w, ['submit', function(e) { reportForm(e.target, e.submitter); }, true]);
    FormC.prototype.submit = function() {
        if (reportForm(this, null) !== true)
            return undefined;
        return apply(submit, this, arguments);
    };
})
