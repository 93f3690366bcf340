// Listeners the layer keeps in every page context: focus changes, the
// document going away or coming back from the page cache, uncaught errors
// and console calls. Installed before page code runs, with the built-ins of
// that time; |n| holds the native side.
(function(n) {
  var apply = Reflect.apply, addEL = EventTarget.prototype.addEventListener;
  var w = window, d = document, setTO = w.setTimeout, ErrorEventC = w.ErrorEvent;
  var frameTags = {iframe: 1, frame: 1};
  function normal(el) {
    if (!el || el === w || el === d || el === d.body || el === d.documentElement)
      return null;
    return el;
  }
  function report(el) {
    el = normal(el);
    // Focus inside a child frame is reported by that frame.
    if (el && el.localName && frameTags[String(el.localName).toLowerCase()])
      return;
    n.focus(el);
  }
  apply(addEL, w, ['focusin', function(e) { if (e.isTrusted) report(e.target); }, true]);
  apply(addEL, w, ['focusout', function(e) {
    if (!e.isTrusted || e.relatedTarget) return;
    // Focus left for nothing, or only the window lost it: look once the
    // change has settled.
    apply(setTO, w, [function() { report(d.activeElement); }, 0]);
  }, true]);
  // A file input's chooser opens as the default action of its activation
  // (DOMActivate, which a click on it, its label or a key dispatches; a
  // closed shadow tree shows its host here), from showPicker, or from
  // click() on an input in no document. The browser process learns which
  // document asks just before. The report holds for one chooser, until the
  // call returns or, for an activation, until the end of the event's
  // dispatch (the renderer ends it then, whatever became of this document):
  // a chooser outside any report belongs to no document.
  function sharesTop() {
    try { var d = w.top.document; return d !== undefined && d !== null; } catch (x) { return false; }
  }
  function asking() { n.fileInput(true, sharesTop()); }
  function chooserDone() { try { n.fileInput(false); } catch (x) {} }
  apply(addEL, w, ['DOMActivate', asking, true]);
  var typeOf = null;
  try { typeOf = Object.getOwnPropertyDescriptor(w.HTMLInputElement.prototype, 'type').get; } catch (x) {}
  function fileInput(el) {
    try { return apply(typeOf, el, []) === 'file'; } catch (x) { return false; }
  }
  function around(proto, name) {
    var original = proto && proto[name];
    if (typeof original !== 'function') return;
    proto[name] = function() {
      if (!fileInput(this)) return apply(original, this, arguments);
      asking();
      try { return apply(original, this, arguments); } finally { chooserDone(); }
    };
  }
  around(w.HTMLInputElement && w.HTMLInputElement.prototype, 'showPicker');
  around(w.HTMLElement && w.HTMLElement.prototype, 'click');
  // A script dialog names the document that asked: the browser process
  // learns its origin just before the dialog, and that the dialog is over
  // once the call returns (the call waits for the answer).
  ['alert', 'confirm', 'prompt'].forEach(function(name) {
    var original = w[name];
    if (typeof original !== 'function') return;
    w[name] = function() {
      n.dialog(true);
      try { return apply(original, this, arguments); } finally { n.dialog(false); }
    };
  });
  // A pop-up names the document that asks for it: window.open (and
  // document.open with a window's arguments) reports before the call and
  // ends the report when the call returns; a click dispatched in this
  // document (at a link or a form's button aimed at a new window) reports
  // for the rest of the task (the renderer ends every report then). The
  // engine's user gesture belongs to whatever runs inside a press, a blur
  // handler of another document too: the report says whether this document
  // holds the user's activation from a press it received itself, spent by
  // its first pop-up call. A pop-up outside any report belongs to no
  // document.
  var navigatorObj = w.navigator, activationOf = null, isActiveOf = null, pressed = false;
  try {
    activationOf = Object.getOwnPropertyDescriptor(w.Navigator.prototype, 'userActivation').get;
    isActiveOf = Object.getOwnPropertyDescriptor(w.UserActivation.prototype, 'isActive').get;
  } catch (x) {}
  function activated() {
    try { return apply(isActiveOf, apply(activationOf, navigatorObj, []), []) === true; } catch (x) { return false; }
  }
  ['mousedown', 'keydown', 'touchend'].forEach(function(type) {
    apply(addEL, w, [type, function(e) { if (e.isTrusted) pressed = true; }, true]);
  });
  function pressOfItsOwn() { return pressed && activated(); }
  function askingPopup(original, self, args) {
    var gesture = pressOfItsOwn();
    pressed = false;
    n.popup(true, gesture, sharesTop());
    try { return apply(original, self, args); } finally { try { n.popup(false); } catch (x) {} }
  }
  var windowOpen = w.open;
  if (typeof windowOpen === 'function') {
    w.open = function() { return askingPopup(windowOpen, this === undefined || this === null ? w : this, arguments); };
  }
  var documentProto = w.Document && w.Document.prototype, documentOpen = documentProto && documentProto.open;
  if (typeof documentOpen === 'function') {
    documentProto.open = function() {
      if (arguments.length < 3) return apply(documentOpen, this, arguments);
      return askingPopup(documentOpen, this, arguments);
    };
  }
  apply(addEL, w, ['click', function(e) { n.popup(true, e.isTrusted && pressOfItsOwn(), sharesTop()); }, true]);
  // The engine fires a navigate event in a document only for navigations of
  // its frame that a document of its origin started: the main frame's tell
  // the browser process which navigations of the top are the page's own
  // (others need a user gesture). The getters are taken now: page code may
  // replace them later.
  var nav = w.navigation, destinationOf = null, urlOf = null, sameDocumentOf = null, pending = null;
  try {
    var getDescriptor = Object.getOwnPropertyDescriptor;
    destinationOf = getDescriptor(w.NavigateEvent.prototype, 'destination').get;
    urlOf = getDescriptor(w.NavigationDestination.prototype, 'url').get;
    sameDocumentOf = getDescriptor(w.NavigationDestination.prototype, 'sameDocument').get;
  } catch (x) {}
  if (nav && destinationOf && urlOf) {
    apply(addEL, nav, ['navigate', function(e) {
      if (!e.isTrusted) return;
      try {
        var destination = apply(destinationOf, e, []);
        // A move within the document (history.pushState, a fragment) loads
        // nothing: it must not let a later load of its address through.
        if (sameDocumentOf && apply(sameDocumentOf, destination, [])) return;
        pending = apply(urlOf, destination, []);
        n.navigate(pending);
      } catch (x) {}
    }]);
    // The navigation was cancelled (by a listener of the page, or by the
    // next one): it must not let a later load of its address through.
    apply(addEL, nav, ['navigateerror', function(e) {
      if (!e.isTrusted || pending === null) return;
      var url = pending;
      pending = null;
      try { n.navigate(url, false); } catch (x) {}
    }]);
    apply(addEL, nav, ['navigatesuccess', function(e) { if (e.isTrusted) pending = null; }]);
  }
  apply(addEL, w, ['pagehide', function(e) { if (e.isTrusted) n.hide(!!e.persisted); }, true]);
  apply(addEL, w, ['pageshow', function(e) { if (e.isTrusted && e.persisted) n.show(); }, true]);
  apply(addEL, w, ['error', function(e) {
    if (!e.isTrusted || !(e instanceof ErrorEventC)) return;
    var err = e.error, stack = '';
    try { stack = err && err.stack ? String(err.stack) : ''; } catch (x) {}
    n.error(String(e.message || ''), String(e.filename || ''), e.lineno | 0, e.colno | 0, stack);
  }, true]);
  // Console calls go to the browser process as well; the engine keeps them
  // to itself otherwise.
  var con = w.console, ErrorC = Error, StringC = String, join = Array.prototype.join;
  var levels = {debug: 1, log: 2, info: 2, warn: 3, error: 4, trace: 2, assert: 4};
  if (con) {
    for (var name in levels) {
      var original = con[name];
      if (typeof original !== 'function') continue;
      con[name] = (function(level, name, original) {
        return function() {
          var args = arguments, from = 0;
          if (name === 'assert') {
            if (args[0]) return apply(original, con, args);
            from = 1;
          }
          var parts = [];
          for (var i = from; i < args.length; i++) {
            try { parts.push(StringC(args[i])); } catch (x) { parts.push('?'); }
          }
          var text = apply(join, parts, [' ']);
          if (name === 'assert') text = 'Assertion failed: ' + text;
          var stack = '';
          try { stack = StringC(new ErrorC().stack || ''); } catch (x) {}
          try { n.console(level, text, stack); } catch (x) {}
          return apply(original, con, args);
        };
      })(levels[name], name, original);
    }
  }
  return true;
})
