/*
 * Declares the plain C structures passed across the API and the C++ wrappers that manage them.
 * CefStructBase takes a structure plus a pack of pointers to its cef_string_t members. It zeroes
 * the structure, fills a size field when one exists, copies the other fields with memcpy,
 * deep-copies each listed string, and clears exactly those strings when it is destroyed. The
 * typedefs instantiate it per structure, so the listed members decide which strings are owned.
 * CefRect, CefPoint, CefSize, CefRange, CefDraggableRegion and CefTime are thin value classes over
 * structures that hold no strings.
 */
#pragma once

#include <cstring>
#include <initializer_list>

#include "include/internal/cef_string.h"
#include "include/internal/cef_time.h"
#include "include/internal/cef_types.h"

// ---------------------------------------------------------------------------
// Plain structures. Strings are cef_string_t; the C++ wrappers below own them.

typedef struct _cef_rect_t {
    int x, y, width, height;
} cef_rect_t;
typedef struct _cef_point_t {
    int x, y;
} cef_point_t;
typedef struct _cef_size_t {
    int width, height;
} cef_size_t;
typedef struct _cef_range_t {
    int from, to;
} cef_range_t;

typedef struct _cef_main_args_t {
    int argc;
    char** argv;
} cef_main_args_t;

typedef struct _cef_settings_t {
    // CefStructBase writes sizeof the whole structure here every time it initialises or copies
    // one.
    size_t size;
    int single_process;
    int no_sandbox;
    cef_string_t browser_subprocess_path;
    cef_string_t framework_dir_path;
    int multi_threaded_message_loop;
    int external_message_pump;
    int windowless_rendering_enabled;
    int command_line_args_disabled;
    cef_string_t cache_path;
    cef_string_t user_data_path;
    int persist_session_cookies;
    int persist_user_preferences;
    cef_string_t user_agent;
    cef_string_t product_version;
    cef_string_t locale;
    cef_string_t log_file;
    cef_log_severity_t log_severity;
    cef_string_t javascript_flags;
    cef_string_t resources_dir_path;
    cef_string_t locales_dir_path;
    int pack_loading_disabled;
    int remote_debugging_port;
    int uncaught_exception_stack_size;
    int ignore_certificate_errors;
    int enable_net_security_expiration;
    cef_color_t background_color;
    cef_string_t accept_language_list;
} cef_settings_t;

typedef struct _cef_request_context_settings_t {
    size_t size;
    cef_string_t cache_path;
    int persist_session_cookies;
    int persist_user_preferences;
    int ignore_certificate_errors;
    int enable_net_security_expiration;
    cef_string_t accept_language_list;
} cef_request_context_settings_t;

typedef struct _cef_browser_settings_t {
    size_t size;
    int windowless_frame_rate;
    cef_string_t standard_font_family;
    cef_string_t fixed_font_family;
    cef_string_t serif_font_family;
    cef_string_t sans_serif_font_family;
    cef_string_t cursive_font_family;
    cef_string_t fantasy_font_family;
    int default_font_size;
    int default_fixed_font_size;
    int minimum_font_size;
    int minimum_logical_font_size;
    cef_string_t default_encoding;
    cef_state_t remote_fonts;
    cef_state_t javascript;
    cef_state_t javascript_close_windows;
    cef_state_t javascript_access_clipboard;
    cef_state_t javascript_dom_paste;
    cef_state_t plugins;
    cef_state_t universal_access_from_file_urls;
    cef_state_t file_access_from_file_urls;
    cef_state_t web_security;
    cef_state_t image_loading;
    cef_state_t image_shrink_standalone_to_fit;
    cef_state_t text_area_resize;
    cef_state_t tab_to_links;
    cef_state_t local_storage;
    cef_state_t databases;
    cef_state_t application_cache;
    cef_state_t webgl;
    cef_color_t background_color;
    cef_string_t accept_language_list;
} cef_browser_settings_t;

typedef struct _cef_window_info_t {
    cef_string_t window_name;
    int x, y, width, height;
    cef_window_handle_t parent_window;
    int windowless_rendering_enabled;
    cef_window_handle_t window;
} cef_window_info_t;

typedef struct _cef_popup_features_t {
    int x, xSet, y, ySet, width, widthSet, height, heightSet;
    int menuBarVisible;
    int statusBarVisible;
    int toolBarVisible;
    int scrollbarsVisible;
} cef_popup_features_t;

typedef struct _cef_key_event_t {
    cef_key_event_type_t type;
    uint32 modifiers;
    int windows_key_code;
    int native_key_code;
    int is_system_key;
    char16 character;
    char16 unmodified_character;
    int focus_on_editable_field;
} cef_key_event_t;

typedef struct _cef_mouse_event_t {
    int x, y;
    uint32 modifiers;
} cef_mouse_event_t;

typedef struct _cef_pdf_print_settings_t {
    cef_string_t header_footer_title;
    cef_string_t header_footer_url;
    int page_width;   // microns; 0 = A4 (Letter in some locales)
    int page_height;  // microns
    int scale_factor;
    double margin_top;
    double margin_right;
    double margin_bottom;
    double margin_left;
    cef_pdf_print_margin_type_t margin_type;
    int header_footer_enabled;
    int selection_only;
    int landscape;
    int backgrounds_enabled;
} cef_pdf_print_settings_t;

typedef struct _cef_cookie_t {
    cef_string_t name;
    cef_string_t value;
    cef_string_t domain;
    cef_string_t path;
    int secure;
    int httponly;
    cef_time_t creation;
    cef_time_t last_access;
    int has_expires;
    cef_time_t expires;
} cef_cookie_t;

typedef struct _cef_cursor_info_t {
    cef_point_t hotspot;
    float image_scale_factor;
    // buffer is a raw pointer; CefCursorInfo lists no strings, so the pointer is copied as a plain
    // value.
    void* buffer;
    cef_size_t size;
} cef_cursor_info_t;

typedef struct _cef_screen_info_t {
    float device_scale_factor;
    int depth;
    int depth_per_component;
    int is_monochrome;
    cef_rect_t rect;
    cef_rect_t available_rect;
} cef_screen_info_t;

typedef struct _cef_draggable_region_t {
    cef_rect_t bounds;
    int draggable;
} cef_draggable_region_t;

// ---------------------------------------------------------------------------
// Owning wrappers: zero-initialised, deep copies of their strings.

namespace cef_internal {
// dst's old fields are overwritten, not freed. Inside Set they are the pointers just memcpy'd from
// src, which still belong to src.
inline void CopyCefString(const cef_string_t& src, cef_string_t& dst)
{
    dst.str = nullptr;
    dst.length = 0;
    dst.dtor = nullptr;
    // Zero length skips the copy, so an empty source leaves dst with a null str.
    if (src.length)
        cef_string_set(src.str, src.length, &dst, 1);
}
}  // namespace cef_internal

// S: plain structure; Strings: the structure's string fields.
template <typename S, cef_string_t S::*... Strings>
class CefStructBase : public S {
public:
    typedef S struct_type;

    // Default construction yields all-zero fields with the size field set where present.
    CefStructBase() { Init(); }
    CefStructBase(const S& r)
    {
        Init();
        Set(r);
    }
    // Goes through the plain-structure constructor, so string members are deep-copied rather than
    // sharing r's buffers.
    CefStructBase(const CefStructBase& r) : CefStructBase(static_cast<const S&>(r)) {}
    ~CefStructBase() { Clear(); }

    CefStructBase& operator=(const CefStructBase& r) { return operator=(static_cast<const S&>(r)); }
    CefStructBase& operator=(const S& r)
    {
        // Without this check, Clear would free the strings that Set is about to copy from.
        if (static_cast<const S*>(this) != &r) {
            Clear();
            Set(r);
        }
        return *this;
    }

    // Copies (copy = true) the fields of |r|; strings are always duplicated.
    void Set(const S& r, bool copy = true)
    {
        (void)copy;
        // Set does not release existing strings itself; the constructors and operator= call it
        // only after Init or Clear. memcpy brings over every field, including r's string pointers,
        // which the next line replaces.
        std::memcpy(static_cast<S*>(this), &r, sizeof(S));
        (void)std::initializer_list<int>{(cef_internal::CopyCefString(r.*Strings, this->*Strings), 0)...};
        // The memcpy copied r's size field; SetSize rewrites it as sizeof(S).
        SetSize();
    }

    // Frees the owned strings, then returns every field to zero.
    void Reset()
    {
        Clear();
        Init();
    }

    // Releases the string memory without freeing (for handing to C code).
    void AttachTo(S& target)
    {
        // After the memcpy, target holds the string buffers. Init then zeroes this object, so its
        // destructor's Clear finds nothing to free and ownership passes to target.
        std::memcpy(&target, static_cast<S*>(this), sizeof(S));
        Init();
    }

private:
    // The int overload exists only when T has an assignable size member, and the literal 0 prefers
    // int over long. cef_settings_t therefore gets size = sizeof(cef_settings_t), while
    // cef_key_event_t falls through to the empty long overload.
    template <typename T>
    static auto SetSizeImpl(T* t, int) -> decltype(t->size = 0, void())
    {
        t->size = sizeof(T);
    }
    template <typename T>
    static void SetSizeImpl(T*, long)
    {}
    void SetSize() { SetSizeImpl<S>(this, 0); }
    void Init()
    {
        // memset drops string pointers without freeing them; Reset calls Clear first, and AttachTo
        // runs it only after handing the strings off.
        std::memset(static_cast<S*>(this), 0, sizeof(S));
        SetSize();
    }
    // Calls cef_string_clear on each listed member; the other fields are untouched.
    void Clear() { (void)std::initializer_list<int>{(cef_string_clear(&(this->*Strings)), 0)...}; }
};

// Lists all twelve string fields of cef_settings_t, so each one is deep-copied and cleared.
typedef CefStructBase<cef_settings_t, &cef_settings_t::browser_subprocess_path, &cef_settings_t::framework_dir_path,
                      &cef_settings_t::cache_path, &cef_settings_t::user_data_path, &cef_settings_t::user_agent,
                      &cef_settings_t::product_version, &cef_settings_t::locale, &cef_settings_t::log_file,
                      &cef_settings_t::javascript_flags, &cef_settings_t::resources_dir_path,
                      &cef_settings_t::locales_dir_path, &cef_settings_t::accept_language_list>
    CefSettings;

// Both string fields of the request-context settings are owned.
typedef CefStructBase<cef_request_context_settings_t, &cef_request_context_settings_t::cache_path,
                      &cef_request_context_settings_t::accept_language_list>
    CefRequestContextSettings;

// The six font families, default_encoding and accept_language_list cover every string field of the
// browser settings.
typedef CefStructBase<cef_browser_settings_t, &cef_browser_settings_t::standard_font_family,
                      &cef_browser_settings_t::fixed_font_family, &cef_browser_settings_t::serif_font_family,
                      &cef_browser_settings_t::sans_serif_font_family, &cef_browser_settings_t::cursive_font_family,
                      &cef_browser_settings_t::fantasy_font_family, &cef_browser_settings_t::default_encoding,
                      &cef_browser_settings_t::accept_language_list>
    CefBrowserSettings;

typedef CefStructBase<cef_pdf_print_settings_t, &cef_pdf_print_settings_t::header_footer_title,
                      &cef_pdf_print_settings_t::header_footer_url>
    CefPdfPrintSettings;

// All four cookie strings are owned; the time fields are copied by value.
typedef CefStructBase<cef_cookie_t, &cef_cookie_t::name, &cef_cookie_t::value, &cef_cookie_t::domain,
                      &cef_cookie_t::path>
    CefCookie;

// These structures hold no cef_string_t fields and have no size member, so the empty pack makes
// them plain zeroed, memcpy-copied values.
typedef CefStructBase<cef_popup_features_t> CefPopupFeatures;
typedef CefStructBase<cef_key_event_t> CefKeyEvent;
typedef CefStructBase<cef_mouse_event_t> CefMouseEvent;
typedef CefStructBase<cef_cursor_info_t> CefCursorInfo;
typedef CefStructBase<cef_screen_info_t> CefScreenInfo;

class CefRect : public cef_rect_t {
public:
    CefRect() : cef_rect_t{0, 0, 0, 0} {}
    CefRect(const cef_rect_t& r) : cef_rect_t(r) {}
    CefRect(int x_, int y_, int w, int h) : cef_rect_t{x_, y_, w, h} {}
    // A negative width or height also counts as empty.
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    void Set(int x_, int y_, int w, int h)
    {
        x = x_;
        y = y_;
        width = w;
        height = h;
    }
    // The bounds are half-open: in CefRect(10, 20, 5, 5), x from 10 to 14 is inside and x = 15 is
    // not.
    bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};
inline bool operator==(const CefRect& a, const CefRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const CefRect& a, const CefRect& b)
{
    return !(a == b);
}

class CefPoint : public cef_point_t {
public:
    CefPoint() : cef_point_t{0, 0} {}
    CefPoint(const cef_point_t& r) : cef_point_t(r) {}
    CefPoint(int x_, int y_) : cef_point_t{x_, y_} {}
    void Set(int x_, int y_)
    {
        x = x_;
        y = y_;
    }
};
inline bool operator==(const CefPoint& a, const CefPoint& b)
{
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const CefPoint& a, const CefPoint& b)
{
    return !(a == b);
}

class CefSize : public cef_size_t {
public:
    CefSize() : cef_size_t{0, 0} {}
    CefSize(const cef_size_t& r) : cef_size_t(r) {}
    CefSize(int w, int h) : cef_size_t{w, h} {}
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    void Set(int w, int h)
    {
        width = w;
        height = h;
    }
};
inline bool operator==(const CefSize& a, const CefSize& b)
{
    return a.width == b.width && a.height == b.height;
}
inline bool operator!=(const CefSize& a, const CefSize& b)
{
    return !(a == b);
}

class CefRange : public cef_range_t {
public:
    CefRange() : cef_range_t{0, 0} {}
    CefRange(int f, int t) : cef_range_t{f, t} {}
};

class CefDraggableRegion : public cef_draggable_region_t {
public:
    CefDraggableRegion() : cef_draggable_region_t{{0, 0, 0, 0}, 0} {}
    // Stores the bool as 1 or 0 in the int field.
    CefDraggableRegion(const cef_rect_t& b, bool d) : cef_draggable_region_t{b, d ? 1 : 0} {}
};

class CefTime : public cef_time_t {
public:
    // All zero, including month and day_of_month, which lies outside the ranges noted on
    // cef_time_t; set a time with SetTimeT, SetDoubleT or Now before converting.
    CefTime() : cef_time_t{0, 0, 0, 0, 0, 0, 0, 0} {}
    CefTime(const cef_time_t& r) : cef_time_t(r) {}
    explicit CefTime(time_t t) : CefTime() { SetTimeT(t); }
    explicit CefTime(double t) : CefTime() { SetDoubleT(t); }

    void SetTimeT(time_t t) { cef_time_from_timet(t, this); }
    // The conversion status is discarded; t starts at 0.
    time_t GetTimeT() const
    {
        time_t t = 0;
        cef_time_to_timet(this, &t);
        return t;
    }
    // Seconds since the epoch with fractions.
    void SetDoubleT(double t) { cef_time_from_doublet(t, this); }
    double GetDoubleT() const
    {
        double t = 0;
        cef_time_to_doublet(this, &t);
        return t;
    }
    void Now() { cef_time_now(this); }
    // Milliseconds from |other| to this time.
    long long Delta(const CefTime& other) const
    {
        long long d = 0;
        // other is passed first and this second, so a later this gives a positive result: 1.5 s
        // after other yields 1500.
        cef_time_delta(&other, this, &d);
        return d;
    }
};
