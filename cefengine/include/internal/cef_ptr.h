/*
 * Wraps scoped_refptr so that CEF interfaces can be held as CefRefPtr. Every constructor and
 * assignment forwards to the parent class, which does the reference counting; the wrapper only
 * adds nullptr and raw-pointer forms plus conversions from scoped_refptr of another type.
 * CefOwnPtr and CefRawPtr are aliases for a unique owner and a plain non-owning pointer.
 */
#pragma once

#include <cstddef>
#include <memory>

#include "include/base/cef_ref_counted.h"

// Reference-counting smart pointer for CEF objects; interchangeable with
// scoped_refptr in both directions.
template <class T>
class CefRefPtr : public scoped_refptr<T> {
public:
    typedef scoped_refptr<T> parent;

    CefRefPtr() : parent() {}
    CefRefPtr(std::nullptr_t) : parent() {}
    CefRefPtr(T* p) : parent(p) {}
    CefRefPtr(const CefRefPtr<T>& r) : parent(r) {}
    CefRefPtr(CefRefPtr<T>&& r) noexcept : parent(std::move(r)) {}
    template <typename U>
    CefRefPtr(const scoped_refptr<U>& r) : parent(r)
    {}
    template <typename U>
    CefRefPtr(scoped_refptr<U>&& r) noexcept : parent(std::move(r))
    {}

    CefRefPtr<T>& operator=(const CefRefPtr<T>& r)
    {
        parent::operator=(r);
        return *this;
    }
    CefRefPtr<T>& operator=(CefRefPtr<T>&& r) noexcept
    {
        parent::operator=(std::move(r));
        return *this;
    }
    CefRefPtr<T>& operator=(T* p)
    {
        parent::operator=(p);
        return *this;
    }
    CefRefPtr<T>& operator=(std::nullptr_t)
    {
        // The cast selects the parent's T* assignment unambiguously.
        parent::operator=(static_cast<T*>(nullptr));
        return *this;
    }
    template <typename U>
    CefRefPtr<T>& operator=(const scoped_refptr<U>& r)
    {
        // Assigns through r.get(), so the parent takes its own reference through raw-pointer
        // assignment and r keeps its reference.
        parent::operator=(r.get());
        return *this;
    }
};

template <typename T>
using CefOwnPtr = std::unique_ptr<T>;

template <typename T>
using CefRawPtr = T*;
