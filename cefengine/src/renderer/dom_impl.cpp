/*
 * Implements CEF's DOM node and document wrappers over JavaScriptCore values, asking the JS helper
 * object for every answer and converting each result to a CEF type. Node calls pass the wrapped
 * node first, document calls pass only their arguments, and each returned JSCValue reference is
 * released after conversion. Construction and most entry points assert the renderer thread, and
 * string results are read through cefengine::JscStringText. Invalidate releases the JS references,
 * after which every query returns a default value.
 */
#include "src/renderer/dom_impl.h"

#include "include/wrapper/cef_helpers.h"
#include "src/common/jsc_text.h"

namespace cef_renderer {

namespace {

// The caller owns the returned reference and must unref it after the helper call; the GBytes
// reference is needed only while the JS string is created.
JSCValue* NewString(JSCContext* ctx, const CefString& s)
{
    std::string utf8 = s.ToString();
    GBytes* bytes = g_bytes_new(utf8.data(), utf8.size());
    JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes);
    g_bytes_unref(bytes);
    return v;
}

// Null or non-string values give the empty string without reaching JscStringText; |v|'s reference
// is not consumed.
std::string ToUtf8(JSCValue* v)
{
    if (!v || !jsc_value_is_string(v))
        return std::string();
    return cefengine::JscStringText(v);
}

}  // namespace

// Takes references on both JS values, which Invalidate releases; construction must happen on the
// renderer thread.
DOMNodeImpl::DOMNodeImpl(CefRefPtr<V8ContextImpl> context, JSCValue* helpers, JSCValue* node)
    : context_(context),
      helpers_(helpers ? JSC_VALUE(g_object_ref(helpers)) : nullptr),
      node_(node ? JSC_VALUE(g_object_ref(node)) : nullptr)
{
    CEF_REQUIRE_RENDERER_THREAD();
}

DOMNodeImpl::~DOMNodeImpl()
{
    Invalidate();
}

void DOMNodeImpl::Invalidate()
{
    // Clearing after each unref makes repeated calls, including the destructor's, harmless; later
    // calls find node_ null and return defaults.
    if (node_)
        g_object_unref(node_);
    node_ = nullptr;
    if (helpers_)
        g_object_unref(helpers_);
    helpers_ = nullptr;
}

// Every node query funnels through here, so this thread check covers getters that do not assert
// themselves. Arguments are the node followed by |extra|; the result is null when invalidated or
// the context is gone, and otherwise a reference the caller releases.
JSCValue* DOMNodeImpl::Call(const char* name, std::vector<JSCValue*> extra)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!node_ || !helpers_ || !context_ || !context_->IsValid())
        return nullptr;
    std::vector<JSCValue*> args;
    args.push_back(node_);
    args.insert(args.end(), extra.begin(), extra.end());
    return context_->CallMethod(helpers_, name, args);
}

bool DOMNodeImpl::CallBool(const char* name, std::vector<JSCValue*> extra)
{
    JSCValue* r = Call(name, std::move(extra));
    bool b = r && jsc_value_to_boolean(r);
    if (r)
        g_object_unref(r);
    return b;
}

CefString DOMNodeImpl::CallString(const char* name, std::vector<JSCValue*> extra)
{
    JSCValue* r = Call(name, std::move(extra));
    std::string s = ToUtf8(r);
    if (r)
        g_object_unref(r);
    return CefString(s);
}

CefRefPtr<CefDOMNode> DOMNodeImpl::CallNode(const char* name)
{
    // JS null results give an empty reference; the new wrapper shares context and helpers and is
    // not recorded in any document's nodes_.
    JSCValue* r = Call(name);
    CefRefPtr<CefDOMNode> node;
    if (r && jsc_value_is_object(r))
        node = new DOMNodeImpl(context_, helpers_, r);
    if (r)
        g_object_unref(r);
    return node;
}

CefDOMNode::Type DOMNodeImpl::GetType()
{
    JSCValue* r = Call("type");
    // A failed call yields 0, which maps to UNSUPPORTED.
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

bool DOMNodeImpl::IsText()
{
    return GetType() == DOM_NODE_TYPE_TEXT;
}
bool DOMNodeImpl::IsElement()
{
    return GetType() == DOM_NODE_TYPE_ELEMENT;
}
bool DOMNodeImpl::IsEditable()
{
    return CallBool("editable");
}
bool DOMNodeImpl::IsFormControlElement()
{
    return CallBool("isControl");
}
CefString DOMNodeImpl::GetFormControlElementType()
{
    return CallString("controlType");
}

bool DOMNodeImpl::IsSame(CefRefPtr<CefDOMNode> that)
{
    // |that| must be a DOMNodeImpl for the static_cast to hold. Equal wrapper pointers
    // short-circuit; otherwise JS === decides, because separate wrappers can hold the same DOM
    // node.
    auto* other = static_cast<DOMNodeImpl*>(that.get());
    if (!other || !other->node_ || !node_)
        return false;
    return node_ == other->node_ || CallBool("same", {other->node_});
}

CefString DOMNodeImpl::GetName()
{
    return CallString("name");
}
CefString DOMNodeImpl::GetValue()
{
    return CallString("value");
}

bool DOMNodeImpl::SetValue(const CefString& value)
{
    CEF_REQUIRE_RENDERER_THREAD();
    // An invalidated node returns false before context_->jsc() is used to build the argument.
    if (!node_)
        return false;
    JSCValue* v = NewString(context_->jsc(), value);
    bool ok = CallBool("setValue", {v});
    g_object_unref(v);
    return ok;
}

CefString DOMNodeImpl::GetAsMarkup()
{
    return CallString("markup");
}

// The document wrapper shares only the helpers and context; its queries use the document the
// helpers captured, not this node.
CefRefPtr<CefDOMDocument> DOMNodeImpl::GetDocument()
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!node_)
        return nullptr;
    return new DOMDocumentImpl(context_, helpers_);
}

CefRefPtr<CefDOMNode> DOMNodeImpl::GetParent()
{
    return CallNode("parent");
}
CefRefPtr<CefDOMNode> DOMNodeImpl::GetPreviousSibling()
{
    return CallNode("prev");
}
CefRefPtr<CefDOMNode> DOMNodeImpl::GetNextSibling()
{
    return CallNode("next");
}
bool DOMNodeImpl::HasChildren()
{
    return CallBool("hasChildren");
}
CefRefPtr<CefDOMNode> DOMNodeImpl::GetFirstChild()
{
    return CallNode("first");
}
CefRefPtr<CefDOMNode> DOMNodeImpl::GetLastChild()
{
    return CallNode("last");
}
CefString DOMNodeImpl::GetElementTagName()
{
    return CallString("tagName");
}
bool DOMNodeImpl::HasElementAttributes()
{
    return CallBool("hasAttrs");
}

bool DOMNodeImpl::HasElementAttribute(const CefString& attrName)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!node_)
        return false;
    JSCValue* a = NewString(context_->jsc(), attrName);
    bool b = CallBool("hasAttr", {a});
    g_object_unref(a);
    return b;
}

CefString DOMNodeImpl::GetElementAttribute(const CefString& attrName)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!node_)
        return CefString();
    JSCValue* a = NewString(context_->jsc(), attrName);
    CefString s = CallString("attr", {a});
    g_object_unref(a);
    return s;
}

// Reads the helper's flat [name, value, name, value, ...] array; length 6 gives three pairs.
// Existing map entries are kept unless a name repeats, in which case the value is overwritten.
void DOMNodeImpl::GetElementAttributes(AttributeMap& attrMap)
{
    CEF_REQUIRE_RENDERER_THREAD();
    JSCValue* r = Call("attrs");
    if (!r)
        return;
    JSCValue* length = jsc_value_object_get_property(r, "length");
    int n = length ? jsc_value_to_int32(length) : 0;
    if (length)
        g_object_unref(length);
    // i + 1 < n ignores a trailing entry without a partner.
    for (int i = 0; i + 1 < n; i += 2) {
        JSCValue* k = jsc_value_object_get_property_at_index(r, i);
        JSCValue* v = jsc_value_object_get_property_at_index(r, i + 1);
        attrMap[CefString(ToUtf8(k))] = CefString(ToUtf8(v));
        g_object_unref(k);
        g_object_unref(v);
    }
    g_object_unref(r);
}

bool DOMNodeImpl::SetElementAttribute(const CefString& attrName, const CefString& value)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!node_)
        return false;
    JSCValue* a = NewString(context_->jsc(), attrName);
    JSCValue* v = NewString(context_->jsc(), value);
    bool ok = CallBool("setAttr", {a, v});
    g_object_unref(a);
    g_object_unref(v);
    return ok;
}

CefString DOMNodeImpl::GetElementInnerText()
{
    return CallString("innerText");
}

// ---------------------------------------------------------------------------

DOMDocumentImpl::DOMDocumentImpl(CefRefPtr<V8ContextImpl> context, JSCValue* helpers)
    : context_(context), helpers_(helpers ? JSC_VALUE(g_object_ref(helpers)) : nullptr)
{
    CEF_REQUIRE_RENDERER_THREAD();
}

DOMDocumentImpl::~DOMDocumentImpl()
{
    Invalidate();
}

// Nodes are invalidated before the helpers are released, so no tracked node outlives the
// document's access to the page.
void DOMDocumentImpl::Invalidate()
{
    for (auto& node : nodes_)
        node->Invalidate();
    nodes_.clear();
    if (helpers_)
        g_object_unref(helpers_);
    helpers_ = nullptr;
}

JSCValue* DOMDocumentImpl::Call(const char* name, std::vector<JSCValue*> args)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!helpers_ || !context_ || !context_->IsValid())
        return nullptr;
    return context_->CallMethod(helpers_, name, std::move(args));
}

// Consumes the reference in |value|; only objects are wrapped, and each wrapper is retained in
// nodes_ for Invalidate.
CefRefPtr<CefDOMNode> DOMDocumentImpl::NodeFrom(JSCValue* value)
{
    CEF_REQUIRE_RENDERER_THREAD();
    CefRefPtr<DOMNodeImpl> node;
    if (value && jsc_value_is_object(value)) {
        node = new DOMNodeImpl(context_, helpers_, value);
        nodes_.push_back(node);
    }
    if (value)
        g_object_unref(value);
    return node.get();
}

// Consumes |value|'s reference and returns the empty string for null or non-string results.
CefString DOMDocumentImpl::StringFrom(JSCValue* value)
{
    std::string s = ToUtf8(value);
    if (value)
        g_object_unref(value);
    return CefString(s);
}

CefDOMDocument::Type DOMDocumentImpl::GetType()
{
    JSCValue* r = Call("docType");
    int t = r ? jsc_value_to_int32(r) : 0;
    if (r)
        g_object_unref(r);
    // 2 maps to XHTML and 1 to HTML; 0, from a missing document or a failed call, maps to UNKNOWN.
    return t == 2 ? DOM_DOCUMENT_TYPE_XHTML : t == 1 ? DOM_DOCUMENT_TYPE_HTML : DOM_DOCUMENT_TYPE_UNKNOWN;
}

CefRefPtr<CefDOMNode> DOMDocumentImpl::GetDocument()
{
    return NodeFrom(Call("doc"));
}
CefRefPtr<CefDOMNode> DOMDocumentImpl::GetBody()
{
    return NodeFrom(Call("body"));
}
CefRefPtr<CefDOMNode> DOMDocumentImpl::GetHead()
{
    return NodeFrom(Call("head"));
}
CefString DOMDocumentImpl::GetTitle()
{
    return StringFrom(Call("title"));
}

// An id with no match comes back as JS null and gives an empty reference.
CefRefPtr<CefDOMNode> DOMDocumentImpl::GetElementById(const CefString& id)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!helpers_)
        return nullptr;
    JSCValue* v = NewString(context_->jsc(), id);
    CefRefPtr<CefDOMNode> node = NodeFrom(Call("byId", {v}));
    g_object_unref(v);
    return node;
}

CefRefPtr<CefDOMNode> DOMDocumentImpl::GetFocusedNode()
{
    return NodeFrom(Call("focused"));
}

bool DOMDocumentImpl::HasSelection()
{
    JSCValue* r = Call("hasSelection");
    bool b = r && jsc_value_to_boolean(r);
    if (r)
        g_object_unref(r);
    return b;
}

CefString DOMDocumentImpl::GetSelectionAsMarkup()
{
    return StringFrom(Call("selectionMarkup"));
}
CefString DOMDocumentImpl::GetSelectionAsText()
{
    return StringFrom(Call("selectionText"));
}
CefString DOMDocumentImpl::GetBaseURL()
{
    return StringFrom(Call("baseURL"));
}

// A URL the JS URL constructor rejects resolves to the empty string.
CefString DOMDocumentImpl::GetCompleteURL(const CefString& partialURL)
{
    CEF_REQUIRE_RENDERER_THREAD();
    if (!helpers_)
        return CefString();
    JSCValue* v = NewString(context_->jsc(), partialURL);
    CefString s = StringFrom(Call("completeURL", {v}));
    g_object_unref(v);
    return s;
}

}  // namespace cef_renderer
