// The DOM helpers of a page context: an object whose methods take a node.
// Runs in the page's context and takes the built-ins it needs while the
// context is new. Every method tolerates a node of the wrong kind.
(function() {
  var apply = Reflect.apply;
  var doc = document;
  var nonText = {checkbox: 1, radio: 1, submit: 1, reset: 1, button: 1,
                 image: 1, file: 1, hidden: 1, range: 1, color: 1};
  var controls = {input: 1, select: 1, textarea: 1, button: 1};
  function isEl(n) { return !!n && n.nodeType === 1; }
  function tag(n) { return isEl(n) ? String(n.localName || '').toLowerCase() : ''; }
  var dom = {
    type: function(n) { return n ? n.nodeType : 0; },
    editable: function(n) {
      if (!isEl(n)) return false;
      if (n.isContentEditable) return true;
      var t = tag(n);
      if (t === 'textarea') return !n.readOnly && !n.disabled;
      if (t === 'input')
        return !nonText[String(n.type).toLowerCase()] && !n.readOnly && !n.disabled;
      return false;
    },
    isControl: function(n) { return !!controls[tag(n)]; },
    controlType: function(n) {
      var t = tag(n);
      if (!controls[t]) return '';
      return String(n.type || t);
    },
    same: function(a, b) { return a === b; },
    name: function(n) { return n ? String(n.nodeName) : ''; },
    value: function(n) {
      if (!n) return '';
      if (controls[tag(n)] && 'value' in n) return String(n.value);
      return n.nodeValue === null || n.nodeValue === undefined ? '' : String(n.nodeValue);
    },
    setValue: function(n, v) {
      if (!n) return false;
      if (controls[tag(n)] && 'value' in n) { n.value = v; return true; }
      if (n.nodeType === 3 || n.nodeType === 8) { n.nodeValue = v; return true; }
      return false;
    },
    markup: function(n) {
      if (!n) return '';
      if (isEl(n)) return String(n.outerHTML);
      if (n.nodeType === 9) return String(n.documentElement ? n.documentElement.outerHTML : '');
      return String(n.textContent || '');
    },
    parent: function(n) { return n ? n.parentNode : null; },
    prev: function(n) { return n ? n.previousSibling : null; },
    next: function(n) { return n ? n.nextSibling : null; },
    hasChildren: function(n) { return !!n && n.hasChildNodes(); },
    first: function(n) { return n ? n.firstChild : null; },
    last: function(n) { return n ? n.lastChild : null; },
    tagName: function(n) { return isEl(n) ? String(n.tagName) : ''; },
    hasAttrs: function(n) { return isEl(n) && n.hasAttributes(); },
    hasAttr: function(n, a) { return isEl(n) && n.hasAttribute(a); },
    attr: function(n, a) {
      var v = isEl(n) ? n.getAttribute(a) : null;
      return v === null ? '' : String(v);
    },
    attrs: function(n) {
      var out = [];
      if (!isEl(n)) return out;
      for (var i = 0; i < n.attributes.length; i++)
        out.push(String(n.attributes[i].name), String(n.attributes[i].value));
      return out;
    },
    setAttr: function(n, a, v) {
      if (!isEl(n)) return false;
      n.setAttribute(a, v);
      return true;
    },
    innerText: function(n) {
      if (!isEl(n)) return '';
      return String(n.innerText === undefined ? n.textContent : n.innerText);
    },
    docType: function() {
      if (!doc) return 0;
      return doc.contentType === 'application/xhtml+xml' ? 2 : 1;
    },
    doc: function() { return doc; },
    body: function() { return doc ? doc.body : null; },
    head: function() { return doc ? doc.head : null; },
    title: function() { return doc ? String(doc.title) : ''; },
    byId: function(id) { return doc ? doc.getElementById(id) : null; },
    focused: function() {
      var a = doc ? doc.activeElement : null;
      return a && a !== doc.body && a !== doc.documentElement ? a : null;
    },
    hasSelection: function() {
      var s = window.getSelection();
      return !!s && s.rangeCount > 0 && !s.isCollapsed;
    },
    selectionText: function() {
      var s = window.getSelection();
      return s ? String(s) : '';
    },
    selectionMarkup: function() {
      var s = window.getSelection();
      if (!s || s.rangeCount === 0) return '';
      var d = doc.createElement('div');
      for (var i = 0; i < s.rangeCount; i++)
        d.appendChild(s.getRangeAt(i).cloneContents());
      return String(d.innerHTML);
    },
    baseURL: function() { return doc ? String(doc.baseURI) : ''; },
    completeURL: function(u) {
      try { return String(new URL(u, doc.baseURI)); } catch (e) { return ''; }
    }
  };
  return dom;
})()
