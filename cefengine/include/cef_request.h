/*
 * Abstract request types that nest: a CefRequest may hold a CefPostData body, which holds an
 * ordered vector of CefPostDataElement parts, each set to empty, a file name or a byte buffer.
 * Each type is made through its static Create factory and exposes IsReadOnly beside its setters.
 * Headers move in and out as whole multimaps rather than one header at a time.
 */
#pragma once

#include <map>
#include <vector>

#include "include/cef_base.h"

/* Forward declarations are needed because CefRequest names CefPostData in its signatures before
   either body type is defined below. */
class CefPostData;
class CefPostDataElement;

class CefRequest : public virtual CefBaseRefCounted {
public:
    /* A multimap, so a header name may appear more than once, such as two Accept-Language lines,
       and both are kept. */
    typedef std::multimap<CefString, CefString> HeaderMap;
    typedef cef_referrer_policy_t ReferrerPolicy;
    typedef cef_resource_type_t ResourceType;
    typedef cef_transition_type_t TransitionType;

    static CefRefPtr<CefRequest> Create();

    virtual bool IsReadOnly() = 0;
    virtual CefString GetURL() = 0;
    virtual void SetURL(const CefString& url) = 0;
    virtual CefString GetMethod() = 0;
    virtual void SetMethod(const CefString& method) = 0;
    virtual void SetReferrer(const CefString& referrer_url, ReferrerPolicy policy) = 0;
    virtual CefString GetReferrerURL() = 0;
    virtual ReferrerPolicy GetReferrerPolicy() = 0;
    virtual CefRefPtr<CefPostData> GetPostData() = 0;
    virtual void SetPostData(CefRefPtr<CefPostData> postData) = 0;
    /* Fills the caller's map through the reference rather than returning one. */
    virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
    virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
    /* Replaces URL, method, body and headers in a single call. */
    virtual void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
                     const HeaderMap& headerMap) = 0;
    virtual int GetFlags() = 0;
    virtual void SetFlags(int flags) = 0;
    virtual CefString GetFirstPartyForCookies() = 0;
    virtual void SetFirstPartyForCookies(const CefString& url) = 0;
    virtual ResourceType GetResourceType() = 0;
    virtual TransitionType GetTransitionType() = 0;
    virtual uint64 GetIdentifier() = 0;
};

class CefPostData : public virtual CefBaseRefCounted {
public:
    /* Element order in the vector is the order of the parts. */
    typedef std::vector<CefRefPtr<CefPostDataElement>> ElementVector;

    static CefRefPtr<CefPostData> Create();

    virtual bool IsReadOnly() = 0;
    virtual bool HasExcludedElements() = 0;
    virtual size_t GetElementCount() = 0;
    /* Fills the caller's vector with the body's elements. */
    virtual void GetElements(ElementVector& elements) = 0;
    virtual bool RemoveElement(CefRefPtr<CefPostDataElement> element) = 0;
    virtual bool AddElement(CefRefPtr<CefPostDataElement> element) = 0;
    virtual void RemoveElements() = 0;
};

class CefPostDataElement : public virtual CefBaseRefCounted {
public:
    typedef cef_postdataelement_type_t Type;

    static CefRefPtr<CefPostDataElement> Create();

    virtual bool IsReadOnly() = 0;
    virtual void SetToEmpty() = 0;
    virtual void SetToFile(const CefString& fileName) = 0;
    virtual void SetToBytes(size_t size, const void* bytes) = 0;
    virtual Type GetType() = 0;
    virtual CefString GetFile() = 0;
    virtual size_t GetBytesCount() = 0;
    /* Copies into the caller's buffer of |size| bytes and returns a byte count; GetBytesCount
       gives the size to allocate first. */
    virtual size_t GetBytes(size_t size, void* bytes) = 0;
};
