/*
 * Supplies scoped_refptr, an owning pointer that calls AddRef when it takes a non-null pointer and
 * Release when it drops one, and base::RefCountedThreadSafe, an atomic intrusive count that
 * deletes the derived object on its last Release. Copies and raw-pointer assignment add a
 * reference, while moves hand the existing one over through release_unsafe or by nulling the
 * source, so the count does not change.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

// Intrusive reference-counted smart pointer. T must offer AddRef() and
// Release(). The implicit conversion to T* keeps `if (ptr)`, comparisons and
// ordered containers working the way CEF code expects.
template <class T>
class scoped_refptr {
public:
    typedef T element_type;

    scoped_refptr() : ptr_(nullptr) {}
    scoped_refptr(std::nullptr_t) : ptr_(nullptr) {}
    scoped_refptr(T* p) : ptr_(p)
    {
        if (ptr_)
            ptr_->AddRef();
    }
    scoped_refptr(const scoped_refptr<T>& r) : ptr_(r.ptr_)
    {
        if (ptr_)
            ptr_->AddRef();
    }
    template <typename U>
    scoped_refptr(const scoped_refptr<U>& r) : ptr_(r.get())
    {
        if (ptr_)
            ptr_->AddRef();
    }
    // Steals the reference and leaves |r| null, so only one pointer will later release it.
    scoped_refptr(scoped_refptr<T>&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
    template <typename U>
    scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release_unsafe())
    {}

    ~scoped_refptr()
    {
        if (ptr_)
            ptr_->Release();
    }

    T* get() const { return ptr_; }
    operator T*() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }

    scoped_refptr<T>& operator=(T* p)
    {
        // AddRef first so that self assignment works.
        if (p)
            p->AddRef();
        T* old = ptr_;
        ptr_ = p;
        if (old)
            old->Release();
        return *this;
    }
    scoped_refptr<T>& operator=(const scoped_refptr<T>& r)
    {
        if (this != &r)
            *this = r.ptr_;
        return *this;
    }
    template <typename U>
    scoped_refptr<T>& operator=(const scoped_refptr<U>& r)
    {
        return *this = r.get();
    }
    scoped_refptr<T>& operator=(scoped_refptr<T>&& r) noexcept
    {
        // Without this check a self-move would null ptr_ and then release the object it still
        // referred to.
        if (this != &r) {
            T* old = ptr_;
            ptr_ = r.ptr_;
            r.ptr_ = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }
    template <typename U>
    scoped_refptr<T>& operator=(scoped_refptr<U>&& r) noexcept
    {
        T* old = ptr_;
        ptr_ = r.release_unsafe();
        if (old)
            old->Release();
        return *this;
    }

    void reset() { *this = nullptr; }
    // Exchanges raw pointers with no count change: this pointer takes over the reference *pp held,
    // and *pp receives the one this held.
    void swap(T** pp)
    {
        T* p = ptr_;
        ptr_ = *pp;
        *pp = p;
    }
    void swap(scoped_refptr<T>& r) { std::swap(ptr_, r.ptr_); }

    // Hands the reference over without releasing it (used by moves between
    // related pointer types).
    T* release_unsafe()
    {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

protected:
    T* ptr_;
};

template <typename T>
scoped_refptr<T> make_scoped_refptr(T* t)
{
    return scoped_refptr<T>(t);
}

namespace base {

// Thread-safe intrusive counting for classes that are not CEF interfaces.
template <class T>
class RefCountedThreadSafe {
public:
    // Relaxed order suffices for the increment; only the decrement that may delete needs
    // acquire-release ordering.
    void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
    void Release() const
    {
        // fetch_sub returns the count before subtracting, so 1 means this call dropped the last
        // reference; a count of 2 needs two Release calls, and only the second sees 1 and deletes.
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete static_cast<const T*>(this);
    }
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

protected:
    // The count starts at zero; the first scoped_refptr that takes the object raises it to one.
    RefCountedThreadSafe() : count_(0) {}
    ~RefCountedThreadSafe() {}

private:
    mutable std::atomic<int> count_;
    RefCountedThreadSafe(const RefCountedThreadSafe&) = delete;
    RefCountedThreadSafe& operator=(const RefCountedThreadSafe&) = delete;
};

template <class T>
class RefCounted : public RefCountedThreadSafe<T> {};

}  // namespace base
