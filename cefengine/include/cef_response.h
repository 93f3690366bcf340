/*
 * An abstract HTTP response holding its error code, status code and text, MIME type, headers and
 * URL, each with a getter and a setter. It is made through Create and exposes IsReadOnly. Headers
 * are a multimap, so a name may repeat, while GetHeader takes one name and returns a single
 * string.
 */
#pragma once

#include <map>

#include "include/cef_base.h"

class CefResponse : public virtual CefBaseRefCounted {
public:
    typedef std::multimap<CefString, CefString> HeaderMap;

    static CefRefPtr<CefResponse> Create();

    virtual bool IsReadOnly() = 0;
    virtual cef_errorcode_t GetError() = 0;
    virtual void SetError(cef_errorcode_t error) = 0;
    virtual int GetStatus() = 0;
    virtual void SetStatus(int status) = 0;
    virtual CefString GetStatusText() = 0;
    virtual void SetStatusText(const CefString& statusText) = 0;
    virtual CefString GetMimeType() = 0;
    virtual void SetMimeType(const CefString& mimeType) = 0;
    virtual CefString GetHeader(const CefString& name) = 0;
    virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
    virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
    virtual CefString GetURL() = 0;
    virtual void SetURL(const CefString& url) = 0;
};
