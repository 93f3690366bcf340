/*
 * Declares read access, plus a little write access, to a renderer's document. A CefDOMVisitor
 * receives a CefDOMDocument, and CefDOMNode objects are reached from it by parent, sibling and
 * child links or by id lookup. Each node reports its kind from cef_dom_node_type_t, reads its
 * value, markup and element attributes, and returns the document that holds it. Everything reached
 * this way falls under the opening rule: keep no node past the callback that handed it out.
 */
#pragma once

#include <map>

#include "include/cef_base.h"

// Read access to a renderer's document. Nodes are valid only during the
// callback that hands them out (CefDOMVisitor::Visit,
// CefRenderProcessHandler::OnFocusedNodeChanged).

typedef enum {
    // Zero marks a document type outside this list; the other values count up from one in
    // declaration order.
    DOM_DOCUMENT_TYPE_UNKNOWN = 0,
    DOM_DOCUMENT_TYPE_HTML,
    DOM_DOCUMENT_TYPE_XHTML,
    DOM_DOCUMENT_TYPE_PLUGIN,
} cef_dom_document_type_t;

typedef enum {
    DOM_NODE_TYPE_UNSUPPORTED = 0,
    DOM_NODE_TYPE_ELEMENT,
    DOM_NODE_TYPE_ATTRIBUTE,
    DOM_NODE_TYPE_TEXT,
    DOM_NODE_TYPE_CDATA_SECTION,
    DOM_NODE_TYPE_PROCESSING_INSTRUCTIONS,
    DOM_NODE_TYPE_COMMENT,
    DOM_NODE_TYPE_DOCUMENT,
    DOM_NODE_TYPE_DOCUMENT_TYPE,
    DOM_NODE_TYPE_DOCUMENT_FRAGMENT,
} cef_dom_node_type_t;

class CefDOMDocument;
class CefDOMNode;

class CefDOMVisitor : public virtual CefBaseRefCounted {
public:
    virtual void Visit(CefRefPtr<CefDOMDocument> document) = 0;
};

class CefDOMDocument : public virtual CefBaseRefCounted {
public:
    typedef cef_dom_document_type_t Type;

    virtual Type GetType() = 0;
    virtual CefRefPtr<CefDOMNode> GetDocument() = 0;
    virtual CefRefPtr<CefDOMNode> GetBody() = 0;
    virtual CefRefPtr<CefDOMNode> GetHead() = 0;
    virtual CefString GetTitle() = 0;
    virtual CefRefPtr<CefDOMNode> GetElementById(const CefString& id) = 0;
    virtual CefRefPtr<CefDOMNode> GetFocusedNode() = 0;
    virtual bool HasSelection() = 0;
    virtual CefString GetSelectionAsMarkup() = 0;
    virtual CefString GetSelectionAsText() = 0;
    virtual CefString GetBaseURL() = 0;
    virtual CefString GetCompleteURL(const CefString& partialURL) = 0;
};

class CefDOMNode : public virtual CefBaseRefCounted {
public:
    // Maps attribute names to values; std::map keeps them sorted by name and holds each name at
    // most once.
    typedef std::map<CefString, CefString> AttributeMap;
    typedef cef_dom_node_type_t Type;

    virtual Type GetType() = 0;
    virtual bool IsText() = 0;
    virtual bool IsElement() = 0;
    // A text field, text area, or content-editable element that accepts input
    // (not read-only or disabled).
    virtual bool IsEditable() = 0;
    virtual bool IsFormControlElement() = 0;
    // "text", "password", "textarea", "select-one" and so on.
    virtual CefString GetFormControlElementType() = 0;
    // Use this, rather than comparing CefRefPtr pointers, to test whether two handles name the
    // same node.
    virtual bool IsSame(CefRefPtr<CefDOMNode> that) = 0;
    virtual CefString GetName() = 0;
    virtual CefString GetValue() = 0;
    // SetValue and SetElementAttribute are the only methods here that change the document; both
    // report the outcome as a bool.
    virtual bool SetValue(const CefString& value) = 0;
    virtual CefString GetAsMarkup() = 0;
    virtual CefRefPtr<CefDOMDocument> GetDocument() = 0;
    virtual CefRefPtr<CefDOMNode> GetParent() = 0;
    virtual CefRefPtr<CefDOMNode> GetPreviousSibling() = 0;
    virtual CefRefPtr<CefDOMNode> GetNextSibling() = 0;
    virtual bool HasChildren() = 0;
    virtual CefRefPtr<CefDOMNode> GetFirstChild() = 0;
    virtual CefRefPtr<CefDOMNode> GetLastChild() = 0;
    virtual CefString GetElementTagName() = 0;
    virtual bool HasElementAttributes() = 0;
    virtual bool HasElementAttribute(const CefString& attrName) = 0;
    virtual CefString GetElementAttribute(const CefString& attrName) = 0;
    // Fills the caller's map instead of returning a new one.
    virtual void GetElementAttributes(AttributeMap& attrMap) = 0;
    virtual bool SetElementAttribute(const CefString& attrName, const CefString& value) = 0;
    virtual CefString GetElementInnerText() = 0;
};
