/*
 * Implements CEF's DOM node and document interfaces on JavaScriptCore by routing every query
 * through a table of JavaScript helper functions whose source is kDomHelpersSource. DOMNodeImpl
 * holds references to one JS node and the helper object, and calls the named helper with the node
 * as its first argument. DOMDocumentImpl holds only the helpers, whose document functions read the
 * document captured when the table was built. Each call returns a JSCValue reference that the
 * wrapper turns into a bool, a UTF-8 string or a new node wrapper, then releases. Invalidate drops
 * the JS references so later calls give false, empty or null; a document also invalidates each
 * node it created through NodeFrom.
 */
#include "src/renderer/dom_impl.h"

namespace cef_renderer {

// Runs in the page's context; takes the built-ins it needs while the context
// is new. Every method tolerates a node of the wrong kind.
const char kDomHelpersSource[] = R"JS((function() {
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
})())JS";

namespace {

// Wraps a CefString as a JS string by converting it to UTF-8 and passing the bytes to
// JavaScriptCore through a GBytes, whose local reference is dropped right after. The caller owns
// the returned JSCValue reference and must unref it once the helper call is done, as every caller
// here does.
JSCValue* NewString(JSCContext* ctx, const CefString& s) {
  std::string utf8 = s.ToString();
  GBytes* bytes = g_bytes_new(utf8.data(), utf8.size());
  JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  return v;
}

// Returns the UTF-8 text of a JS string, or an empty string when |v| is null or not a string, for
// instance when a helper returned null or the call failed. It does not consume |v|'s reference.
std::string ToUtf8(JSCValue* v) {
  if (!v || !jsc_value_is_string(v))
    return std::string();
  char* s = jsc_value_to_string(v);
  // jsc_value_to_string returns a newly allocated C string; it is copied into std::string so it
  // can be released with g_free.
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace

// Both JS values get their own reference, so the wrapper keeps them alive however long the caller
// keeps its own.
DOMNodeImpl::DOMNodeImpl(CefRefPtr<V8ContextImpl> context, JSCValue* helpers,
                         JSCValue* node)
    : context_(context),
      helpers_(helpers ? JSC_VALUE(g_object_ref(helpers)) : nullptr),
      node_(node ? JSC_VALUE(g_object_ref(node)) : nullptr) {}

DOMNodeImpl::~DOMNodeImpl() { Invalidate(); }

// Can be called more than once: each pointer is unreferenced only when set and is then cleared.
// Once cleared, Call returns null, so getters give false, an empty string, a null node or the
// UNSUPPORTED type.
void DOMNodeImpl::Invalidate() {
  if (node_)
    g_object_unref(node_);
  node_ = nullptr;
  if (helpers_)
    g_object_unref(helpers_);
  helpers_ = nullptr;
}

// The node always goes first, then |extra| in order, so setAttr receives (node, name, value).
// Returns null if the node was invalidated or the context is no longer valid; otherwise it returns
// V8ContextImpl::CallMethod's result, whose reference the caller must release.
JSCValue* DOMNodeImpl::Call(const char* name, std::vector<JSCValue*> extra) {
  if (!node_ || !helpers_ || !context_ || !context_->IsValid())
    return nullptr;
  std::vector<JSCValue*> args;
  // args holds borrowed pointers; no extra references are taken for the call.
  args.push_back(node_);
  args.insert(args.end(), extra.begin(), extra.end());
  return context_->CallMethod(helpers_, name, args);
}

bool DOMNodeImpl::CallBool(const char* name, std::vector<JSCValue*> extra) {
  JSCValue* r = Call(name, std::move(extra));
  // A null result, from an invalid context or a failed call, reads as false.
  bool b = r && jsc_value_to_boolean(r);
  if (r)
    g_object_unref(r);
  return b;
}

CefString DOMNodeImpl::CallString(const char* name,
                                  std::vector<JSCValue*> extra) {
  JSCValue* r = Call(name, std::move(extra));
  // Non-string results, including JS null, become the empty string.
  std::string s = ToUtf8(r);
  if (r)
    g_object_unref(r);
  return CefString(s);
}

// Wraps a returned JS object in a new node that shares this node's context and helpers. JS null,
// such as the parent of the document or the first child of a leaf, is not an object, so the result
// is an empty reference. These wrappers are not added to any DOMDocumentImpl's nodes_.
CefRefPtr<CefDOMNode> DOMNodeImpl::CallNode(const char* name) {
  JSCValue* r = Call(name);
  CefRefPtr<CefDOMNode> node;
  if (r && jsc_value_is_object(r))
    node = new DOMNodeImpl(context_, helpers_, r);
  if (r)
    g_object_unref(r);
  return node;
}

CefDOMNode::Type DOMNodeImpl::GetType() {
  JSCValue* r = Call("type");
  // A failed call gives 0, which falls to UNSUPPORTED, as do nodeType values such as 5, 6 or 12
  // that have no case.
  int t = r ? jsc_value_to_int32(r) : 0;
  if (r)
    g_object_unref(r);
  // DOM nodeType numbers: 1 element, 2 attribute, 3 text, 4 CDATA,
  // 7 processing instruction, 8 comment, 9 document, 10 doctype, 11 fragment.
  switch (t) {
    case 1: return DOM_NODE_TYPE_ELEMENT;
    case 2: return DOM_NODE_TYPE_ATTRIBUTE;
    case 3: return DOM_NODE_TYPE_TEXT;
    case 4: return DOM_NODE_TYPE_CDATA_SECTION;
    case 7: return DOM_NODE_TYPE_PROCESSING_INSTRUCTIONS;
    case 8: return DOM_NODE_TYPE_COMMENT;
    case 9: return DOM_NODE_TYPE_DOCUMENT;
    case 10: return DOM_NODE_TYPE_DOCUMENT_TYPE;
    case 11: return DOM_NODE_TYPE_DOCUMENT_FRAGMENT;
    default: return DOM_NODE_TYPE_UNSUPPORTED;
  }
}

bool DOMNodeImpl::IsText() { return GetType() == DOM_NODE_TYPE_TEXT; }
bool DOMNodeImpl::IsElement() { return GetType() == DOM_NODE_TYPE_ELEMENT; }
bool DOMNodeImpl::IsEditable() { return CallBool("editable"); }
bool DOMNodeImpl::IsFormControlElement() { return CallBool("isControl"); }
CefString DOMNodeImpl::GetFormControlElementType() {
  return CallString("controlType");
}

// |that| must be a DOMNodeImpl for the static_cast to hold. Identical JSCValue pointers are equal
// at once; otherwise the helper compares the two objects with ===, since two different wrappers
// can refer to the same DOM node.
bool DOMNodeImpl::IsSame(CefRefPtr<CefDOMNode> that) {
  auto* other = static_cast<DOMNodeImpl*>(that.get());
  if (!other || !other->node_ || !node_)
    return false;
  return node_ == other->node_ || CallBool("same", {other->node_});
}

CefString DOMNodeImpl::GetName() { return CallString("name"); }
CefString DOMNodeImpl::GetValue() { return CallString("value"); }

// On the JS side, .value is written for input, select, textarea and button, and nodeValue for text
// (3) and comment (8) nodes; any other node, such as a div, gives false.
bool DOMNodeImpl::SetValue(const CefString& value) {
  if (!node_)
    return false;
  JSCValue* v = NewString(context_->jsc(), value);
  bool ok = CallBool("setValue", {v});
  g_object_unref(v);
  return ok;
}

CefString DOMNodeImpl::GetAsMarkup() { return CallString("markup"); }

// Builds a fresh document wrapper from the shared helpers. It holds no reference to this node,
// because the helpers' document functions read the captured document. Returns null only after
// Invalidate.
CefRefPtr<CefDOMDocument> DOMNodeImpl::GetDocument() {
  if (!node_)
    return nullptr;
  return new DOMDocumentImpl(context_, helpers_);
}

CefRefPtr<CefDOMNode> DOMNodeImpl::GetParent() { return CallNode("parent"); }
CefRefPtr<CefDOMNode> DOMNodeImpl::GetPreviousSibling() {
  return CallNode("prev");
}
CefRefPtr<CefDOMNode> DOMNodeImpl::GetNextSibling() { return CallNode("next"); }
bool DOMNodeImpl::HasChildren() { return CallBool("hasChildren"); }
CefRefPtr<CefDOMNode> DOMNodeImpl::GetFirstChild() { return CallNode("first"); }
CefRefPtr<CefDOMNode> DOMNodeImpl::GetLastChild() { return CallNode("last"); }
CefString DOMNodeImpl::GetElementTagName() { return CallString("tagName"); }
bool DOMNodeImpl::HasElementAttributes() { return CallBool("hasAttrs"); }

// The attribute name is passed as a JS string; a non-element reports false.
bool DOMNodeImpl::HasElementAttribute(const CefString& attrName) {
  if (!node_)
    return false;
  JSCValue* a = NewString(context_->jsc(), attrName);
  bool b = CallBool("hasAttr", {a});
  g_object_unref(a);
  return b;
}

// A missing attribute and one with an empty value both return the empty string;
// HasElementAttribute tells them apart.
CefString DOMNodeImpl::GetElementAttribute(const CefString& attrName) {
  if (!node_)
    return CefString();
  JSCValue* a = NewString(context_->jsc(), attrName);
  CefString s = CallString("attr", {a});
  g_object_unref(a);
  return s;
}

// The helper returns a flat array of alternating names and values: id="a" class="b" gives length
// 4, read as pairs (0,1) and (2,3). attrMap is not cleared, so matching keys are overwritten and
// other keys kept; a non-element gives an empty array and leaves the map unchanged.
void DOMNodeImpl::GetElementAttributes(AttributeMap& attrMap) {
  JSCValue* r = Call("attrs");
  if (!r)
    return;
  JSCValue* length = jsc_value_object_get_property(r, "length");
  int n = length ? jsc_value_to_int32(length) : 0;
  if (length)
    g_object_unref(length);
  // The i + 1 < n test stops before a trailing unpaired entry, so an odd length never reads past
  // the end.
  for (int i = 0; i + 1 < n; i += 2) {
    JSCValue* k = jsc_value_object_get_property_at_index(r, i);
    JSCValue* v = jsc_value_object_get_property_at_index(r, i + 1);
    attrMap[CefString(ToUtf8(k))] = CefString(ToUtf8(v));
    // Each indexed property read returns its own reference, released after conversion.
    g_object_unref(k);
    g_object_unref(v);
  }
  g_object_unref(r);
}

// A non-element reports false; for an element the helper calls setAttribute and reports true.
bool DOMNodeImpl::SetElementAttribute(const CefString& attrName,
                                      const CefString& value) {
  if (!node_)
    return false;
  JSCValue* a = NewString(context_->jsc(), attrName);
  JSCValue* v = NewString(context_->jsc(), value);
  bool ok = CallBool("setAttr", {a, v});
  g_object_unref(a);
  g_object_unref(v);
  return ok;
}

CefString DOMNodeImpl::GetElementInnerText() { return CallString("innerText"); }

// ---------------------------------------------------------------------------

DOMDocumentImpl::DOMDocumentImpl(CefRefPtr<V8ContextImpl> context,
                                 JSCValue* helpers)
    : context_(context),
      helpers_(helpers ? JSC_VALUE(g_object_ref(helpers)) : nullptr) {}

DOMDocumentImpl::~DOMDocumentImpl() { Invalidate(); }

// Invalidates every node handed out through NodeFrom before dropping the helpers, so those nodes
// stop reaching the page even while callers still hold them.
void DOMDocumentImpl::Invalidate() {
  for (auto& node : nodes_)
    node->Invalidate();
  nodes_.clear();
  if (helpers_)
    g_object_unref(helpers_);
  helpers_ = nullptr;
}

// Unlike the node version, no node is prepended; |args| go to the helper as given.
JSCValue* DOMDocumentImpl::Call(const char* name, std::vector<JSCValue*> args) {
  if (!helpers_ || !context_ || !context_->IsValid())
    return nullptr;
  return context_->CallMethod(helpers_, name, std::move(args));
}

// Takes ownership of |value|'s reference. Only JS objects are wrapped; null or undefined gives an
// empty reference. Each wrapped node is stored in nodes_, which keeps it alive and lets Invalidate
// reach it.
CefRefPtr<CefDOMNode> DOMDocumentImpl::NodeFrom(JSCValue* value) {
  CefRefPtr<DOMNodeImpl> node;
  if (value && jsc_value_is_object(value)) {
    node = new DOMNodeImpl(context_, helpers_, value);
    nodes_.push_back(node);
  }
  if (value)
    g_object_unref(value);
  // The raw pointer converts into the returned CefRefPtr<CefDOMNode>, which takes its own
  // reference alongside the one in nodes_.
  return node.get();
}

// Also consumes |value|'s reference; null or non-string values give the empty string.
CefString DOMDocumentImpl::StringFrom(JSCValue* value) {
  std::string s = ToUtf8(value);
  if (value)
    g_object_unref(value);
  return CefString(s);
}

CefDOMDocument::Type DOMDocumentImpl::GetType() {
  JSCValue* r = Call("docType");
  int t = r ? jsc_value_to_int32(r) : 0;
  if (r)
    g_object_unref(r);
  // The helper gives 2 for an application/xhtml+xml content type, 1 for any other, and 0 without a
  // document; a failed call also gives 0 and so UNKNOWN.
  return t == 2 ? DOM_DOCUMENT_TYPE_XHTML
                : t == 1 ? DOM_DOCUMENT_TYPE_HTML : DOM_DOCUMENT_TYPE_UNKNOWN;
}

CefRefPtr<CefDOMNode> DOMDocumentImpl::GetDocument() { return NodeFrom(Call("doc")); }
CefRefPtr<CefDOMNode> DOMDocumentImpl::GetBody() { return NodeFrom(Call("body")); }
CefRefPtr<CefDOMNode> DOMDocumentImpl::GetHead() { return NodeFrom(Call("head")); }
CefString DOMDocumentImpl::GetTitle() { return StringFrom(Call("title")); }

// An invalidated document returns null before the context is touched; an unknown id makes
// getElementById return JS null, which NodeFrom turns into an empty reference.
CefRefPtr<CefDOMNode> DOMDocumentImpl::GetElementById(const CefString& id) {
  if (!helpers_)
    return nullptr;
  JSCValue* v = NewString(context_->jsc(), id);
  CefRefPtr<CefDOMNode> node = NodeFrom(Call("byId", {v}));
  g_object_unref(v);
  return node;
}

// The helper reports null when the active element is the body or the root element, so only a
// specific focused element is wrapped.
CefRefPtr<CefDOMNode> DOMDocumentImpl::GetFocusedNode() {
  return NodeFrom(Call("focused"));
}

// True only when at least one range exists and the selection is not collapsed; a bare caret does
// not count.
bool DOMDocumentImpl::HasSelection() {
  JSCValue* r = Call("hasSelection");
  bool b = r && jsc_value_to_boolean(r);
  if (r)
    g_object_unref(r);
  return b;
}

// Every range is cloned into a scratch div and its innerHTML returned; with no ranges the result
// is the empty string.
CefString DOMDocumentImpl::GetSelectionAsMarkup() {
  return StringFrom(Call("selectionMarkup"));
}
CefString DOMDocumentImpl::GetSelectionAsText() {
  return StringFrom(Call("selectionText"));
}
CefString DOMDocumentImpl::GetBaseURL() { return StringFrom(Call("baseURL")); }

// Resolves |partialURL| against the document's base URI with the JS URL constructor; input it
// rejects is caught in JS and gives the empty string.
CefString DOMDocumentImpl::GetCompleteURL(const CefString& partialURL) {
  if (!helpers_)
    return CefString();
  JSCValue* v = NewString(context_->jsc(), partialURL);
  CefString s = StringFrom(Call("completeURL", {v}));
  g_object_unref(v);
  return s;
}

}  // namespace cef_renderer
