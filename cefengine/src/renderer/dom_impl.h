// CefDOMNode / CefDOMDocument over JavaScript DOM objects of one context.
#pragma once

#include <jsc/jsc.h>

#include "include/cef_dom.h"
#include "src/renderer/v8_impl.h"

namespace cef_renderer {

// Wraps one JS DOM node; every query calls a named function on the helper object with the node as
// its first argument.
class DOMNodeImpl : public CefDOMNode {
public:
    // |node| and |helpers| are borrowed (references are taken).
    DOMNodeImpl(CefRefPtr<V8ContextImpl> context, JSCValue* helpers, JSCValue* node);

    // Drops the node: the callback that handed it out has returned.
    void Invalidate();

    Type GetType() override;
    bool IsText() override;
    bool IsElement() override;
    bool IsEditable() override;
    bool IsFormControlElement() override;
    CefString GetFormControlElementType() override;
    bool IsSame(CefRefPtr<CefDOMNode> that) override;
    CefString GetName() override;
    CefString GetValue() override;
    bool SetValue(const CefString& value) override;
    CefString GetAsMarkup() override;
    CefRefPtr<CefDOMDocument> GetDocument() override;
    CefRefPtr<CefDOMNode> GetParent() override;
    CefRefPtr<CefDOMNode> GetPreviousSibling() override;
    CefRefPtr<CefDOMNode> GetNextSibling() override;
    bool HasChildren() override;
    CefRefPtr<CefDOMNode> GetFirstChild() override;
    CefRefPtr<CefDOMNode> GetLastChild() override;
    CefString GetElementTagName() override;
    bool HasElementAttributes() override;
    bool HasElementAttribute(const CefString& attrName) override;
    CefString GetElementAttribute(const CefString& attrName) override;
    void GetElementAttributes(AttributeMap& attrMap) override;
    bool SetElementAttribute(const CefString& attrName, const CefString& value) override;
    CefString GetElementInnerText() override;

private:
    // Private, so instances are freed only through CEF reference counting; destruction releases
    // the JS references through Invalidate.
    ~DOMNodeImpl() override;
    // Calls helper |name| with the node and |extra| (borrowed); new ref or null.
    JSCValue* Call(const char* name, std::vector<JSCValue*> extra = {});
    // A null result reads as false.
    bool CallBool(const char* name, std::vector<JSCValue*> extra = {});
    // A non-string result reads as the empty string.
    CefString CallString(const char* name, std::vector<JSCValue*> extra = {});
    // Wraps a returned JS object as a new node, or returns an empty reference.
    CefRefPtr<CefDOMNode> CallNode(const char* name);

    CefRefPtr<V8ContextImpl> context_;
    // Owned reference to the helper object; null after Invalidate.
    JSCValue* helpers_;
    // Owned reference to the JS node; null after Invalidate, which makes every call return a
    // default.
    JSCValue* node_;
    IMPLEMENT_REFCOUNTING(DOMNodeImpl);
};

// Document-level queries over the same helper object; it holds no node of its own.
class DOMDocumentImpl : public CefDOMDocument {
public:
    DOMDocumentImpl(CefRefPtr<V8ContextImpl> context, JSCValue* helpers);
    // Invalidates the nodes in nodes_ first, then drops the helper reference.
    void Invalidate();

    Type GetType() override;
    CefRefPtr<CefDOMNode> GetDocument() override;
    CefRefPtr<CefDOMNode> GetBody() override;
    CefRefPtr<CefDOMNode> GetHead() override;
    CefString GetTitle() override;
    CefRefPtr<CefDOMNode> GetElementById(const CefString& id) override;
    CefRefPtr<CefDOMNode> GetFocusedNode() override;
    bool HasSelection() override;
    CefString GetSelectionAsMarkup() override;
    CefString GetSelectionAsText() override;
    CefString GetBaseURL() override;
    CefString GetCompleteURL(const CefString& partialURL) override;

private:
    ~DOMDocumentImpl() override;
    // |args| are borrowed and passed as given; the result is a new reference or null.
    JSCValue* Call(const char* name, std::vector<JSCValue*> args = {});
    // Consumes |value|'s reference.
    CefRefPtr<CefDOMNode> NodeFrom(JSCValue* value);
    CefString StringFrom(JSCValue* value);

    CefRefPtr<V8ContextImpl> context_;
    JSCValue* helpers_;
    // Every node handed out by NodeFrom, kept so Invalidate can reach it.
    std::vector<CefRefPtr<DOMNodeImpl>> nodes_;
    IMPLEMENT_REFCOUNTING(DOMDocumentImpl);
};

}  // namespace cef_renderer
