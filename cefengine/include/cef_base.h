#pragma once

#include <atomic>

// The engine's own sources get its logging and class macros (LOG, CHECK,
// DISALLOW_COPY_AND_ASSIGN, ...) with this header; a host's sources do not,
// so that they keep their own macros of those names.
#ifdef QX_ENGINE_BUILD
#include "include/base/cef_logging.h"
#include "include/base/cef_macros.h"
#endif
#include "include/base/cef_ref_counted.h"
#include "include/internal/cef_ptr.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_string_list.h"
#include "include/internal/cef_types.h"
#include "include/internal/cef_types_wrappers.h"
#include "include/internal/cef_linux.h"

// Every CEF interface derives virtually from this base.
class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    // Returns true when this call dropped the last reference.
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() {}
};

// Kept for code written against the older name.
typedef CefBaseRefCounted CefBase;

// Base for objects that have no reference counting of their own.
class CefBaseScoped {
public:
    virtual ~CefBaseScoped() {}
};

// Atomic counter used by IMPLEMENT_REFCOUNTING.
class CefRefCount {
public:
    CefRefCount() : count_(0) {}
    void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
    bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

private:
    mutable std::atomic<int> count_;
    CefRefCount(const CefRefCount&) = delete;
    CefRefCount& operator=(const CefRefCount&) = delete;
};

#define IMPLEMENT_REFCOUNTING(ClassName)                \
public:                                                 \
    void AddRef() const override                        \
    {                                                   \
        ref_count_.AddRef();                            \
    }                                                   \
    bool Release() const override                       \
    {                                                   \
        if (ref_count_.Release()) {                     \
            delete static_cast<const ClassName*>(this); \
            return true;                                \
        }                                               \
        return false;                                   \
    }                                                   \
    bool HasOneRef() const override                     \
    {                                                   \
        return ref_count_.HasOneRef();                  \
    }                                                   \
    bool HasAtLeastOneRef() const override              \
    {                                                   \
        return ref_count_.HasAtLeastOneRef();           \
    }                                                   \
                                                        \
private:                                                \
    CefRefCount ref_count_

// IMPLEMENT_REFCOUNTING whose last Release hands the object to
// Destructor::Destruct instead of deleting it in place.
#define IMPLEMENT_REFCOUNTING_EX(ClassName, Destructor) \
public:                                                 \
    void AddRef() const override                        \
    {                                                   \
        ref_count_.AddRef();                            \
    }                                                   \
    bool Release() const override                       \
    {                                                   \
        if (ref_count_.Release()) {                     \
            Destructor::Destruct(this);                 \
            return true;                                \
        }                                               \
        return false;                                   \
    }                                                   \
    bool HasOneRef() const override                     \
    {                                                   \
        return ref_count_.HasOneRef();                  \
    }                                                   \
    bool HasAtLeastOneRef() const override              \
    {                                                   \
        return ref_count_.HasAtLeastOneRef();           \
    }                                                   \
                                                        \
private:                                                \
    CefRefCount ref_count_

// For objects that hold toolkit or engine state: the last reference dropped
// on another thread deletes the object on the UI thread (see
// CefDeleteOnUIThread in include/wrapper/cef_helpers.h, which the class's
// source includes). A private destructor befriends CefDeleteOnThread<TID_UI>.
#define IMPLEMENT_REFCOUNTING_DELETE_ON_UIT(ClassName) IMPLEMENT_REFCOUNTING_EX(ClassName, CefDeleteOnUIThread)

// Objects in this layer serialise their own state; the lock macros of CEF are
// offered for code that uses them.
#include <mutex>
#define IMPLEMENT_LOCKING(ClassName) \
public:                              \
    void Lock() const                \
    {                                \
        lock_.lock();                \
    }                                \
    void Unlock() const              \
    {                                \
        lock_.unlock();              \
    }                                \
                                     \
private:                             \
    mutable std::recursive_mutex lock_
