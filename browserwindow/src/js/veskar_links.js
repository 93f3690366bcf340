// Tells the browser process of each "veskar" link the page follows (a click
// on it, or its activation by key or script) before the engine asks for it;
// besides the main frame's navigations, only such links reach the page's
// callback. Built-ins are taken before page code runs.
(function(report) {
    var apply = Reflect.apply, addEL = EventTarget.prototype.addEventListener;
    var closest = Element.prototype.closest, ElementC = Element, AreaC = HTMLAreaElement;
    var anchorHref = Object.getOwnPropertyDescriptor(HTMLAnchorElement.prototype, 'href').get;
    var areaHref = Object.getOwnPropertyDescriptor(HTMLAreaElement.prototype, 'href').get;
    var StringC = String, slice = String.prototype.slice, lower = String.prototype.toLowerCase;
    apply(addEL, window, ['click', function(e) {
        var target = e.target;
        if (!(target instanceof ElementC))
            return;
        var link = apply(closest, target, ['a[href], area[href]']);
        if (!link)
            return;
        var href = StringC(apply(link instanceof AreaC ? areaHref : anchorHref, link, []));
        if (apply(lower, apply(slice, href, [0, 7]), []) === 'veskar:')
            report(href);
    }, true]);
})
