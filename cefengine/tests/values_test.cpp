/*
 * Unit tests for the CEF value containers and for converting a list to and from a GVariant of type
 * "av". Most tests start from SampleList, which holds one element of each value type, and compare
 * the results with IsEqual. The GVariant tests also check how each element is encoded, how
 * GVariant types with no value type of their own are mapped, and what happens with input that is
 * not a list. Each GVariant taken with g_variant_ref_sink is freed with g_variant_unref before its
 * test ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "include/cef_process_message.h"
#include "include/cef_values.h"
#include "src/common/value_gvariant.h"
#include "src/common/values_impl.h"

namespace {

// Index i holds the i-th value type, from null up to list. The dictionary at 6 nests a list that
// ends in an empty list, so copying, equality and encoding are also checked below the top level.
CefRefPtr<CefListValue> SampleList()
{
    CefRefPtr<CefListValue> l = CefListValue::Create();
    l->SetNull(0);
    l->SetBool(1, true);
    l->SetInt(2, -7);
    l->SetDouble(3, 2.5);
    l->SetString(4, "h\xC3\xA9llo");
    // A zero byte and a high byte check that binary data is kept as raw bytes.
    const char bytes[] = {0, 1, 2, static_cast<char>(0xFF)};
    l->SetBinary(5, CefBinaryValue::Create(bytes, sizeof(bytes)));
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetInt("n", 3);
    d->SetString("s", "x");
    CefRefPtr<CefListValue> inner = CefListValue::Create();
    inner->SetString(0, "a");
    inner->SetList(1, CefListValue::Create());
    d->SetList("inner", inner);
    l->SetDictionary(6, d);
    CefRefPtr<CefListValue> nested = CefListValue::Create();
    nested->SetBool(0, false);
    l->SetList(7, nested);
    return l;
}

TEST(Values, ListGrowsWithNullsAndReportsTypes)
{
    CefRefPtr<CefListValue> l = CefListValue::Create();
    // Setting index 3 of an empty list fills indices 0 to 2 with nulls, so the size becomes 4.
    EXPECT_TRUE(l->SetInt(3, 9));
    ASSERT_EQ(4u, l->GetSize());
    EXPECT_EQ(VTYPE_NULL, l->GetType(0));
    EXPECT_EQ(VTYPE_INT, l->GetType(3));
    // A read past the end gives VTYPE_INVALID and a zero default. Reading an int slot as a string
    // gives an empty string.
    EXPECT_EQ(VTYPE_INVALID, l->GetType(10));
    EXPECT_EQ(0, l->GetInt(10));
    EXPECT_EQ("", l->GetString(3).ToString());
    EXPECT_TRUE(l->Remove(0));
    EXPECT_EQ(3u, l->GetSize());
    EXPECT_FALSE(l->Remove(5));
}

TEST(Values, CopyIsDeepAndEqual)
{
    CefRefPtr<CefListValue> l = SampleList();
    CefRefPtr<CefListValue> c = l->Copy();
    EXPECT_TRUE(l->IsEqual(c));
    EXPECT_FALSE(l->IsSame(c));
    // Changing the copy's nested dictionary leaves the original at 3, which shows that nested
    // containers are copied as well.
    c->GetDictionary(6)->SetInt("n", 4);
    EXPECT_EQ(3, l->GetDictionary(6)->GetInt("n"));
    EXPECT_FALSE(l->IsEqual(c));
}

TEST(Values, ReadOnlyListRefusesChanges)
{
    // The last argument makes the message read-only, and the next checks show that nested
    // dictionaries refuse writes too.
    CefRefPtr<CefProcessMessage> m = cefengine::MakeProcessMessage("m", SampleList(), true);
    EXPECT_TRUE(m->IsReadOnly());
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    EXPECT_TRUE(args->IsReadOnly());
    EXPECT_FALSE(args->SetInt(0, 1));
    EXPECT_FALSE(args->GetDictionary(6)->SetInt("n", 1));
    EXPECT_FALSE(args->Clear());
    // A copy is writable again.
    CefRefPtr<CefProcessMessage> copy = m->Copy();
    EXPECT_FALSE(copy->IsReadOnly());
    EXPECT_TRUE(copy->GetArgumentList()->SetInt(0, 1));
    EXPECT_EQ(VTYPE_NULL, args->GetType(0));
}

TEST(Values, BinaryCopiesAndReadsWithOffsets)
{
    const char data[] = "abcdef";
    CefRefPtr<CefBinaryValue> b = CefBinaryValue::Create(data, 6);
    char out[4] = {};
    // GetData(buffer, size, offset): 3 bytes from offset 2 of "abcdef" are "cde". An offset equal
    // to the size gives 0 bytes, and asking for 4 bytes at offset 4 gives only the 2 that remain.
    EXPECT_EQ(3u, b->GetData(out, 3, 2));
    EXPECT_EQ(0, memcmp(out, "cde", 3));
    EXPECT_EQ(0u, b->GetData(out, 3, 6));
    EXPECT_EQ(2u, b->GetData(out, 4, 4));
}

TEST(ValueGVariant, ListRoundTripKeepsEveryType)
{
    CefRefPtr<CefListValue> l = SampleList();
    GVariant* v = g_variant_ref_sink(cefengine::ListToGVariant(l));
    EXPECT_STREQ("av", g_variant_get_type_string(v));
    CefRefPtr<CefListValue> back = cefengine::ListFromGVariant(v);
    EXPECT_TRUE(l->IsEqual(back));
    // Also after a trip through the serialised form.
    GBytes* bytes = g_variant_get_data_as_bytes(v);
    // The variant is rebuilt from its bytes alone, so this comparison checks the serialised form,
    // not only the in-memory tree.
    GVariant* parsed = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("av"), bytes, FALSE));
    EXPECT_TRUE(l->IsEqual(cefengine::ListFromGVariant(parsed)));
    g_variant_unref(parsed);
    g_bytes_unref(bytes);
    g_variant_unref(v);
}

struct WireCase {
    const char* text;  // GVariant text form of the element
    cef_value_type_t type;
};

TEST(ValueGVariant, ElementEncodingsFollowTheWireContract)
{
    // Each text is wrapped in brackets to make a one-element "av". Empty and non-empty byte arrays
    // both decode as binary.
    const WireCase cases[] = {
        {"<()>", VTYPE_NULL},       {"<true>", VTYPE_BOOL},
        {"<int32 5>", VTYPE_INT},   {"<2.5>", VTYPE_DOUBLE},
        {"<'s'>", VTYPE_STRING},    {"<b'ab'>", VTYPE_BINARY},
        {"<@ay []>", VTYPE_BINARY}, {"<{'k': <1>}>", VTYPE_DICTIONARY},
        {"<@av []>", VTYPE_LIST},
    };
    for (const auto& c : cases) {
        std::string text = std::string("[") + c.text + "]";
        GError* error = nullptr;
        GVariant* v = g_variant_parse(G_VARIANT_TYPE("av"), text.c_str(), nullptr, nullptr, &error);
        ASSERT_NE(nullptr, v) << text << ": " << (error ? error->message : "");
        g_variant_ref_sink(v);
        CefRefPtr<CefListValue> l = cefengine::ListFromGVariant(v);
        ASSERT_EQ(1u, l->GetSize()) << text;
        EXPECT_EQ(c.type, l->GetType(0)) << text;
        // Encoding back gives the same text.
        GVariant* again = g_variant_ref_sink(cefengine::ListToGVariant(l));
        // Equality after re-encoding shows that each value type is written back in exactly the
        // form listed here.
        EXPECT_TRUE(g_variant_equal(v, again)) << text;
        g_variant_unref(again);
        g_variant_unref(v);
    }
}

TEST(ValueGVariant, ForeignTypesConvertSafely)
{
    GVariant* v = g_variant_ref_sink(
        g_variant_new_parsed("[<uint32 4000000000>, <int64 -3>, <byte 7>, <@mi nothing>, <['a', 'b']>, "
                             "<objectpath '/x'>, <(1, 'z')>]"));
    CefRefPtr<CefListValue> l = cefengine::ListFromGVariant(v);
    ASSERT_EQ(7u, l->GetSize());
    // 4000000000 is beyond the int32 range, so it arrives as a double. The int64 and the byte fit,
    // so they arrive as ints.
    EXPECT_EQ(VTYPE_DOUBLE, l->GetType(0));
    EXPECT_DOUBLE_EQ(4000000000.0, l->GetDouble(0));
    EXPECT_EQ(-3, l->GetInt(1));
    EXPECT_EQ(7, l->GetInt(2));
    // An empty maybe becomes null, a string array and a tuple become lists, and an object path
    // becomes a string.
    EXPECT_EQ(VTYPE_NULL, l->GetType(3));
    EXPECT_EQ("b", l->GetList(4)->GetString(1).ToString());
    EXPECT_EQ("/x", l->GetString(5).ToString());
    EXPECT_EQ("z", l->GetList(6)->GetString(1).ToString());
    g_variant_unref(v);
}

TEST(ValueGVariant, NonListInputGivesEmptyList)
{
    // Null input and a non-array value both give an empty list. A variant that wraps an "av" is
    // unwrapped, giving its 2 elements.
    EXPECT_EQ(0u, cefengine::ListFromGVariant(nullptr)->GetSize());
    GVariant* s = g_variant_ref_sink(g_variant_new_string("x"));
    EXPECT_EQ(0u, cefengine::ListFromGVariant(s)->GetSize());
    g_variant_unref(s);
    GVariant* wrapped = g_variant_ref_sink(g_variant_new_parsed("<[<1>, <'a'>]>"));
    EXPECT_EQ(2u, cefengine::ListFromGVariant(wrapped)->GetSize());
    g_variant_unref(wrapped);
}

TEST(ValueGVariant, DeepNestingIsCutOffNotFatal)
{
    CefRefPtr<CefListValue> root = CefListValue::Create();
    CefRefPtr<CefListValue> cur = root;
    // The test builds 200 levels of nested lists. It checks only that the round trip returns and
    // that the outer element is still a list.
    for (int i = 0; i < 200; ++i) {
        CefRefPtr<CefListValue> next = CefListValue::Create();
        cur->SetList(0, next);
        cur = cur->GetList(0);
    }
    GVariant* v = g_variant_ref_sink(cefengine::ListToGVariant(root));
    CefRefPtr<CefListValue> back = cefengine::ListFromGVariant(v);
    EXPECT_EQ(VTYPE_LIST, back->GetType(0));
    g_variant_unref(v);
}

}  // namespace
