/*
 * Declares a reference-counted container for what a drag carries: a link, an HTML or text
 * fragment, or files, with a getter and a setter for each part. Create makes an instance and Clone
 * copies one, which matters because IsReadOnly can report an instance the caller should not
 * change.
 */
#pragma once

#include <vector>

#include "include/cef_base.h"

// The forward declaration lets GetFileContents take a writer without this header including its
// definition.
class CefStreamWriter;

// Data of a drag operation.
class CefDragData : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefDragData> Create();

    virtual CefRefPtr<CefDragData> Clone() = 0;
    virtual bool IsReadOnly() = 0;
    virtual bool IsLink() = 0;
    virtual bool IsFragment() = 0;
    virtual bool IsFile() = 0;
    virtual CefString GetLinkURL() = 0;
    virtual CefString GetLinkTitle() = 0;
    virtual CefString GetLinkMetadata() = 0;
    virtual CefString GetFragmentText() = 0;
    virtual CefString GetFragmentHtml() = 0;
    virtual CefString GetFragmentBaseURL() = 0;
    virtual CefString GetFileName() = 0;
    // Writes the file's contents through |writer| and returns a byte count as size_t.
    virtual size_t GetFileContents(CefRefPtr<CefStreamWriter> writer) = 0;
    // Paths of the dragged files (empty when none).
    virtual bool GetFileNames(std::vector<CefString>& names) = 0;
    virtual void SetLinkURL(const CefString& url) = 0;
    virtual void SetLinkTitle(const CefString& title) = 0;
    virtual void SetLinkMetadata(const CefString& data) = 0;
    virtual void SetFragmentText(const CefString& text) = 0;
    virtual void SetFragmentHtml(const CefString& html) = 0;
    virtual void SetFragmentBaseURL(const CefString& base_url) = 0;
    virtual void ResetFileContents() = 0;
    virtual void AddFile(const CefString& path, const CefString& display_name) = 0;
};
