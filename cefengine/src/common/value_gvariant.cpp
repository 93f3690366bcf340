/*
 * Converts CEF value trees to GVariant and back, using recursive per-kind helpers that carry a
 * depth counter so that nesting past kMaxDepth ends as null or an empty container. Writing
 * produces "av" for lists, "a{sv}" for dictionaries, "ay" for binary and the empty tuple for null
 * or unknown kinds. Reading accepts a wider range of GVariant types: it unwraps variants and
 * maybes, widens small integers, and stores integers outside int range as doubles. The public
 * functions start at depth 0. ListFromGVariant also normalises its input and strips variant
 * wrappers before it uses the shared reader.
 */
#include "src/common/value_gvariant.h"

#include <climits>
#include <string>
#include <vector>

namespace cefengine {
namespace {

// Nesting deeper than this is cut off (a hostile message cannot exhaust the
// stack).
const int kMaxDepth = 64;

// Declared ahead because the value, list and dictionary writers call one another.
GVariant* ValueToGVariantDepth(CefRefPtr<CefValue> value, int depth);
GVariant* ListToGVariantDepth(CefRefPtr<CefListValue> list, int depth);
GVariant* DictToGVariantDepth(CefRefPtr<CefDictionaryValue> dict, int depth);
CefRefPtr<CefValue> ValueFromGVariantDepth(GVariant* v, int depth);

// The empty tuple "()" is the wire form of null, and ValueFromGVariantDepth reads it back as null.
GVariant* Unit()
{
    return g_variant_new_tuple(nullptr, 0);
}

// The bytes are copied out through GetData into a local buffer, which g_variant_new_fixed_array
// copies again, so the buffer may die on return. A null binary gives an empty "ay".
GVariant* BinaryToGVariant(CefRefPtr<CefBinaryValue> bin)
{
    size_t size = bin ? bin->GetSize() : 0;
    std::vector<uint8_t> bytes(size);
    if (size)
        bin->GetData(bytes.data(), size, 0);
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), size, 1);
}

// Only dictionaries and lists add one to the depth. Their builders return an empty container once
// that depth passes kMaxDepth, and a value reached past the limit becomes "()". Example: a list
// nested 70 deep keeps its first 64 levels, and level 65 comes out as an empty "av".
GVariant* ValueToGVariantDepth(CefRefPtr<CefValue> value, int depth)
{
    if (!value || depth > kMaxDepth)
        return Unit();
    switch (value->GetType()) {
        case VTYPE_BOOL: return g_variant_new_boolean(value->GetBool());
        case VTYPE_INT: return g_variant_new_int32(value->GetInt());
        case VTYPE_DOUBLE: return g_variant_new_double(value->GetDouble());
        case VTYPE_STRING: return g_variant_new_string(value->GetString().ToString().c_str());
        case VTYPE_BINARY: return BinaryToGVariant(value->GetBinary());
        // The nested writers return floating references, and the enclosing builder's "v" add takes
        // ownership of them.
        case VTYPE_DICTIONARY: return DictToGVariantDepth(value->GetDictionary(), depth + 1);
        case VTYPE_LIST: return ListToGVariantDepth(value->GetList(), depth + 1);
        // Null and invalid values fall out of the switch and become "()".
        case VTYPE_NULL:
        case VTYPE_INVALID: break;
    }
    return Unit();
}

GVariant* ListToGVariantDepth(CefRefPtr<CefListValue> list, int depth)
{
    GVariantBuilder b;
    // Each element is wrapped in "v", so elements of mixed types fit one array. A null list, or
    // one past the depth limit, gives an empty "av".
    g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
    if (list && depth <= kMaxDepth) {
        for (size_t i = 0; i < list->GetSize(); ++i)
            g_variant_builder_add(&b, "v", ValueToGVariantDepth(list->GetValue(i), depth));
    }
    return g_variant_builder_end(&b);
}

GVariant* DictToGVariantDepth(CefRefPtr<CefDictionaryValue> dict, int depth)
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (dict && depth <= kMaxDepth) {
        CefDictionaryValue::KeyList keys;
        dict->GetKeys(keys);
        for (const CefString& key : keys) {
            // Keys are written as UTF-8 strings. Each value is wrapped in "v" so the dictionary
            // can hold mixed types.
            g_variant_builder_add(&b, "{sv}", key.ToString().c_str(), ValueToGVariantDepth(dict->GetValue(key), depth));
        }
    }
    return g_variant_builder_end(&b);
}

// Each path returns a new CefValue. Null input, excess depth, "()", an empty maybe and unlisted
// types (for example handles or other numeric types) all become null.
CefRefPtr<CefValue> ValueFromGVariantDepth(GVariant* v, int depth)
{
    CefRefPtr<CefValue> out = CefValue::Create();
    if (!v || depth > kMaxDepth) {
        out->SetNull();
        return out;
    }
    const GVariantType* t = g_variant_get_type(v);
    // Each "v" wrapper counts as a level toward kMaxDepth. The inner value is a new reference and
    // is released after reading.
    if (g_variant_type_equal(t, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        CefRefPtr<CefValue> r = ValueFromGVariantDepth(inner, depth + 1);
        g_variant_unref(inner);
        return r;
    }
    if (g_variant_type_equal(t, G_VARIANT_TYPE_BOOLEAN)) {
        out->SetBool(g_variant_get_boolean(v));
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_INT32)) {
        out->SetInt(g_variant_get_int32(v));
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_DOUBLE)) {
        out->SetDouble(g_variant_get_double(v));
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_STRING) || g_variant_type_equal(t, G_VARIANT_TYPE_OBJECT_PATH) ||
               g_variant_type_equal(t, G_VARIANT_TYPE_SIGNATURE)) {
        out->SetString(g_variant_get_string(v, nullptr));
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_BYTESTRING)) {
        gsize n = 0;
        const void* data = g_variant_get_fixed_array(v, &n, 1);
        out->SetBinary(CefBinaryValue::Create(n ? data : "", n));
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_BYTE)) {
        out->SetInt(g_variant_get_byte(v));
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_INT16)) {
        out->SetInt(g_variant_get_int16(v));
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT16)) {
        out->SetInt(g_variant_get_uint16(v));
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT32)) {
        guint32 n = g_variant_get_uint32(v);
        // Example: 3000000000 exceeds INT_MAX and is stored as the double 3e9. Any 32-bit value
        // fits a double exactly.
        if (n <= static_cast<guint32>(INT_MAX))
            out->SetInt(static_cast<int>(n));
        else
            out->SetDouble(n);
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_INT64)) {
        // 64-bit values outside int range become doubles, which round to the nearest representable
        // value above 2^53.
        gint64 n = g_variant_get_int64(v);
        if (n >= INT_MIN && n <= INT_MAX)
            out->SetInt(static_cast<int>(n));
        else
            out->SetDouble(static_cast<double>(n));
    } else if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT64)) {
        guint64 n = g_variant_get_uint64(v);
        if (n <= static_cast<guint64>(INT_MAX))
            out->SetInt(static_cast<int>(n));
        else
            out->SetDouble(static_cast<double>(n));
    } else if (g_variant_type_is_subtype_of(t, G_VARIANT_TYPE("a{s*}"))) {
        CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
        GVariantIter iter;
        g_variant_iter_init(&iter, v);
        GVariant* entry;
        while ((entry = g_variant_iter_next_value(&iter))) {
            GVariant* key = g_variant_get_child_value(entry, 0);
            GVariant* val = g_variant_get_child_value(entry, 1);
            d->SetValue(g_variant_get_string(key, nullptr), ValueFromGVariantDepth(val, depth + 1));
            g_variant_unref(key);
            g_variant_unref(val);
            g_variant_unref(entry);
        }
        out->SetDictionary(d);
        // The empty tuple is null like the fallback, but must be caught before the list branch.
        // NOLINTNEXTLINE(bugprone-branch-clone)
    } else if (g_variant_type_is_tuple(t) && g_variant_n_children(v) == 0) {
        out->SetNull();
    } else if (g_variant_type_is_array(t) || g_variant_type_is_tuple(t)) {
        CefRefPtr<CefListValue> l = CefListValue::Create();
        size_t n = g_variant_n_children(v);
        for (size_t i = 0; i < n; ++i) {
            GVariant* child = g_variant_get_child_value(v, i);
            l->SetValue(i, ValueFromGVariantDepth(child, depth + 1));
            g_variant_unref(child);
        }
        out->SetList(l);
    } else if (g_variant_type_is_maybe(t)) {
        GVariant* inner = g_variant_get_maybe(v);
        if (inner) {
            CefRefPtr<CefValue> r = ValueFromGVariantDepth(inner, depth + 1);
            g_variant_unref(inner);
            return r;
        }
        out->SetNull();
    } else {
        out->SetNull();
    }
    return out;
}

}  // namespace

GVariant* ListToGVariant(CefRefPtr<CefListValue> list)
{
    return ListToGVariantDepth(list, 0);
}

GVariant* DictionaryToGVariant(CefRefPtr<CefDictionaryValue> dict)
{
    return DictToGVariantDepth(dict, 0);
}

GVariant* ValueToGVariant(CefRefPtr<CefValue> value)
{
    return ValueToGVariantDepth(value, 0);
}

CefRefPtr<CefListValue> ListFromGVariant(GVariant* variant)
{
    // Data from another process is untrusted serialised data, on which each
    // child lookup re-checks the offsets before it: walking a long array that
    // way costs quadratic time. Its normal form is checked once and then
    // walked in linear time.
    if (variant && !g_variant_is_normal_form(variant)) {
        // The normal form is a new reference, released once the recursive read has finished.
        GVariant* normal = g_variant_get_normal_form(variant);
        CefRefPtr<CefListValue> r = ListFromGVariant(normal);
        g_variant_unref(normal);
        return r;
    }
    // A list sent wrapped in "v" is unwrapped level by level before reading.
    if (variant && g_variant_is_of_type(variant, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(variant);
        CefRefPtr<CefListValue> r = ListFromGVariant(inner);
        g_variant_unref(inner);
        return r;
    }
    // Dictionaries and bytestrings are excluded because the reader would give a dictionary or
    // binary, not a list. Non-containers such as "i" skip this step and give an empty list.
    if (variant && (g_variant_is_container(variant)) &&
        !g_variant_type_is_subtype_of(g_variant_get_type(variant), G_VARIANT_TYPE("a{s*}")) &&
        !g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) {
        CefRefPtr<CefValue> v = ValueFromGVariantDepth(variant, 0);
        if (v->GetType() == VTYPE_LIST)
            return v->GetList()->Copy();
    }
    return CefListValue::Create();
}

CefRefPtr<CefDictionaryValue> DictionaryFromGVariant(GVariant* variant)
{
    CefRefPtr<CefValue> v = ValueFromGVariantDepth(variant, 0);
    // Copy(false) returns an unowned dictionary, as in ListFromGVariant. A "v"-wrapped dictionary
    // is unwrapped by the reader, and any other type gives an empty dictionary.
    if (v->GetType() == VTYPE_DICTIONARY)
        return v->GetDictionary()->Copy(false);
    return CefDictionaryValue::Create();
}

CefRefPtr<CefValue> ValueFromGVariant(GVariant* variant)
{
    return ValueFromGVariantDepth(variant, 0);
}

}  // namespace cefengine
