/*
 * Defines the UTF-16 string type, the C functions that set, convert and free it, and the CefString
 * class that manages one. CefString stores a pointer to a cef_string_t and an owner flag. When it
 * allocated the structure itself through AllocIfNeeded, it frees that structure on destruction; a
 * structure it was attached to is written through but never deleted. Conversions from std::string,
 * std::wstring or char16 text allocate the structure on first write and fill it through the C
 * setters. Comparisons use std::u16string, so ordering is by UTF-16 code unit.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

// Strings are UTF-16, as in CEF's default build. Structures hold the plain C
// form (cef_string_t); CefString wraps one, either owning it or attached to a
// structure's field (`CefString(&settings.locale) = "de";`).
typedef char16_t char16;

// CefString always pairs str with length, so str is read only up to length.
typedef struct _cef_string_utf16_t {
    char16* str;
    size_t length;
    void (*dtor)(char16* str);
} cef_string_utf16_t;

typedef cef_string_utf16_t cef_string_t;
// A userfree string is a heap structure released as a whole with cef_string_userfree_free;
// AttachToUserFree and DetachToUserFree convert between it and CefString.
typedef cef_string_utf16_t* cef_string_userfree_t;

// Sets |output| to a copy (copy != 0) or a reference of |src|.
int cef_string_set(const char16* src, size_t src_len, cef_string_t* output, int copy);
void cef_string_clear(cef_string_t* str);
int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_t* output);
int cef_string_ascii_to_utf16(const char* src, size_t src_len, cef_string_t* output);
int cef_string_wide_to_utf16(const wchar_t* src, size_t src_len, cef_string_t* output);
cef_string_userfree_t cef_string_userfree_alloc();
void cef_string_userfree_free(cef_string_userfree_t str);

namespace cef_string_internal {
std::string Utf16ToUtf8(const char16* s, size_t len);
std::u16string Utf8ToUtf16(const char* s, size_t len);
std::wstring Utf16ToWide(const char16* s, size_t len);
std::u16string WideToUtf16(const wchar_t* s, size_t len);
}  // namespace cef_string_internal

class CefString {
public:
    typedef cef_string_t struct_type;
    typedef cef_string_userfree_t userfree_struct_type;

    CefString() : string_(nullptr), owner_(false) {}
    // Always deep-copies, even when the source is only attached to a structure field, so the new
    // object owns its own buffer.
    CefString(const CefString& str) : string_(nullptr), owner_(false) { FromString16(str.c_str(), str.length()); }
    // Takes over the pointer and the owner flag; if the source was attached rather than owning,
    // the new object is attached to the same field and the source is left empty.
    CefString(CefString&& str) noexcept : string_(str.string_), owner_(str.owner_)
    {
        str.string_ = nullptr;
        str.owner_ = false;
    }
    CefString(const std::string& src) : string_(nullptr), owner_(false) { FromString(src); }
    // A null pointer leaves the structure unallocated, so c_str() yields u"" and length() yields
    // 0.
    CefString(const char* src) : string_(nullptr), owner_(false)
    {
        if (src)
            FromString(std::string(src));
    }
    CefString(const std::wstring& src) : string_(nullptr), owner_(false) { FromWString(src); }
    CefString(const wchar_t* src) : string_(nullptr), owner_(false)
    {
        if (src)
            FromWString(std::wstring(src));
    }
    CefString(const std::u16string& src) : string_(nullptr), owner_(false) { FromString16(src); }
    CefString(const char16* src) : string_(nullptr), owner_(false)
    {
        if (src)
            FromString16(std::u16string(src));
    }
    // Copy (copy = true) or reference of a plain string.
    CefString(const char16* src, size_t length, bool copy) : string_(nullptr), owner_(false)
    {
        FromString(src, length, copy);
    }
    // Attaches to a structure's string field without taking ownership; writes
    // through this object change the field.
    CefString(const cef_string_t* str) : string_(nullptr), owner_(false)
    {
        // Attach takes a non-const pointer; the cast lets a const structure pointer be accepted.
        Attach(const_cast<cef_string_t*>(str), false);
    }

    // Frees only when owner_ is set; an attached field keeps its content after this object is
    // gone.
    ~CefString() { ClearAndFree(); }

    CefString& operator=(const CefString& str)
    {
        // Self-assignment is skipped; otherwise the text is copied into the existing structure, so
        // an attached field receives the new text.
        if (this != &str)
            FromString16(str.c_str(), str.length());
        return *this;
    }
    CefString& operator=(CefString&& str) noexcept
    {
        if (this == &str)
            return *this;
        // An owning or unallocated target can take the source's structure outright. Trace: a =
        // std::move(b), with a owning "x", frees "x"; a then points at b's structure and b is left
        // null and non-owning.
        if (owner_ || !string_) {
            ClearAndFree();
            string_ = str.string_;
            owner_ = str.owner_;
            str.string_ = nullptr;
            str.owner_ = false;
        } else {
            // Attached to a structure field: copy into it.
            FromString16(str.c_str(), str.length());
        }
        return *this;
    }
    CefString& operator=(const std::string& s)
    {
        FromString(s);
        return *this;
    }
    CefString& operator=(const char* s)
    {
        // A null pointer is handled as an empty string.
        FromString(std::string(s ? s : ""));
        return *this;
    }
    CefString& operator=(const std::wstring& s)
    {
        FromWString(s);
        return *this;
    }
    CefString& operator=(const wchar_t* s)
    {
        FromWString(std::wstring(s ? s : L""));
        return *this;
    }
    CefString& operator=(const std::u16string& s)
    {
        FromString16(s);
        return *this;
    }
    CefString& operator=(const char16* s)
    {
        FromString16(std::u16string(s ? s : u""));
        return *this;
    }

    // Accessors.
    const char16* c_str() const { return (string_ && string_->str) ? string_->str : u""; }
    // length() and c_str() both tolerate a null structure, so an unallocated CefString reads as
    // empty.
    size_t length() const { return string_ ? string_->length : 0; }
    size_t size() const { return length(); }
    bool empty() const { return length() == 0; }
    int compare(const CefString& str) const
    {
        // Builds two temporary u16strings on every call, so comparisons and CefStringMap lookups
        // allocate. Example: u"ab" against u"b" compares 'a' with 'b' and gives a negative result.
        return std::u16string(c_str(), length()).compare(std::u16string(str.c_str(), str.length()));
    }
    void clear()
    {
        // Empties the content but keeps the structure and the owner flag, unlike ClearAndFree.
        if (string_)
            cef_string_clear(string_);
    }
    // The owner flag moves with the pointer, so an attached string stays attached in the other
    // object.
    void swap(CefString& str)
    {
        std::swap(string_, str.string_);
        std::swap(owner_, str.owner_);
    }
    bool IsOwner() const { return owner_; }
    const cef_string_t* GetStruct() const { return string_; }
    // Allocates an owned empty structure first if none exists, so the returned pointer is never
    // null.
    cef_string_t* GetWritableStruct()
    {
        AllocIfNeeded();
        return string_;
    }
    // The content is cleared before the structure is deleted; a structure that is not owned is
    // only dropped.
    void ClearAndFree()
    {
        if (string_ && owner_) {
            cef_string_clear(string_);
            delete string_;
        }
        string_ = nullptr;
        owner_ = false;
    }
    void Attach(cef_string_t* str, bool owner)
    {
        // A previously owned structure is freed before the new one is taken on.
        ClearAndFree();
        string_ = str;
        owner_ = owner;
    }
    void AttachToUserFree(cef_string_userfree_t str)
    {
        ClearAndFree();
        // Null input leaves this string empty and unallocated.
        if (!str)
            return;
        // The fields are copied into a newly owned structure. The userfree shell is then zeroed,
        // so freeing it does not release the buffer this object now holds.
        AllocIfNeeded();
        *string_ = *str;
        // The moved content now belongs to this object.
        str->str = nullptr;
        str->length = 0;
        str->dtor = nullptr;
        cef_string_userfree_free(str);
    }
    // Forgets the structure without freeing it; a structure this object owned becomes the caller's
    // responsibility.
    void Detach()
    {
        string_ = nullptr;
        owner_ = false;
    }
    cef_string_userfree_t DetachToUserFree()
    {
        // An unallocated string returns nullptr rather than an empty userfree string.
        if (!string_)
            return nullptr;
        cef_string_userfree_t out = cef_string_userfree_alloc();
        // Copies (copy = 1) into the fresh userfree structure and then frees this object's own, so
        // the result shares no buffer with it.
        cef_string_set(c_str(), length(), out, 1);
        ClearAndFree();
        return out;
    }

    // Conversions.
    bool FromString(const char16* src, size_t length, bool copy)
    {
        // Null or empty input clears in place without allocating. With copy false the structure
        // references src, which must stay valid while it is referenced.
        if (!src || length == 0) {
            clear();
            return true;
        }
        AllocIfNeeded();
        return cef_string_set(src, length, string_, copy ? 1 : 0) != 0;
    }
    std::string ToString() const { return cef_string_internal::Utf16ToUtf8(c_str(), length()); }
    // Converts UTF-8 into the structure; the bool is true when the converter returns non-zero.
    bool FromString(const std::string& str)
    {
        AllocIfNeeded();
        return cef_string_utf8_to_utf16(str.data(), str.size(), string_) != 0;
    }
    std::wstring ToWString() const { return cef_string_internal::Utf16ToWide(c_str(), length()); }
    bool FromWString(const std::wstring& str)
    {
        AllocIfNeeded();
        return cef_string_wide_to_utf16(str.data(), str.size(), string_) != 0;
    }
    std::u16string ToString16() const { return std::u16string(c_str(), length()); }
    bool FromString16(const std::u16string& str) { return FromString16(str.data(), str.size()); }
    bool FromString16(const char16* data, size_t len)
    {
        AllocIfNeeded();
        // This allocates before clearing, so empty input still leaves an owned, empty structure,
        // unlike FromString(src, length, copy).
        if (!data || len == 0) {
            cef_string_clear(string_);
            return true;
        }
        // Copying from its own buffer is skipped because that content is already in place.
        if (data == string_->str)
            return true;
        return cef_string_set(data, len, string_, 1) != 0;
    }
    bool FromASCII(const char* str)
    {
        AllocIfNeeded();
        // A null pointer is passed on with length 0.
        return cef_string_ascii_to_utf16(str, str ? strlen_(str) : 0, string_) != 0;
    }

    // Implicit conversions let a CefString be passed where a standard string is expected; each one
    // converts again.
    operator std::string() const { return ToString(); }
    operator std::wstring() const { return ToWString(); }
    operator std::u16string() const { return ToString16(); }

private:
    // Counts bytes up to the terminator; s must be non-null, which FromASCII checks before
    // calling.
    static size_t strlen_(const char* s)
    {
        size_t n = 0;
        while (s[n])
            ++n;
        return n;
    }
    // Creates an owned, zeroed structure on first use. Every write path except the empty case of
    // FromString(src, length, copy) calls it first.
    void AllocIfNeeded()
    {
        if (!string_) {
            string_ = new cef_string_t{nullptr, 0, nullptr};
            owner_ = true;
        }
    }

    // Null until the first write; owner_ decides whether the destructor deletes it.
    cef_string_t* string_;
    bool owner_;
};

inline bool operator<(const CefString& a, const CefString& b)
{
    return a.compare(b) < 0;
}
inline bool operator<=(const CefString& a, const CefString& b)
{
    return a.compare(b) <= 0;
}
inline bool operator>(const CefString& a, const CefString& b)
{
    return a.compare(b) > 0;
}
inline bool operator>=(const CefString& a, const CefString& b)
{
    return a.compare(b) >= 0;
}
inline bool operator==(const CefString& a, const CefString& b)
{
    return a.compare(b) == 0;
}
inline bool operator!=(const CefString& a, const CefString& b)
{
    return a.compare(b) != 0;
}
inline bool operator==(const CefString& a, const char* b)
{
    // b is converted from UTF-8 and compared as UTF-16 code units.
    return a == CefString(b);
}
inline bool operator!=(const CefString& a, const char* b)
{
    return !(a == b);
}
inline bool operator==(const char* a, const CefString& b)
{
    return b == a;
}
inline bool operator!=(const char* a, const CefString& b)
{
    return !(b == a);
}
inline bool operator==(const CefString& a, const std::string& b)
{
    // Here the CefString side is converted to UTF-8 instead, so the comparison is on bytes.
    return a.ToString() == b;
}
inline bool operator!=(const CefString& a, const std::string& b)
{
    return !(a == b);
}
inline bool operator==(const std::string& a, const CefString& b)
{
    return b == a;
}
inline bool operator!=(const std::string& a, const CefString& b)
{
    return !(b == a);
}
inline std::ostream& operator<<(std::ostream& s, const CefString& str)
{
    return s << str.ToString();
}

typedef CefString CefStringUTF16;
