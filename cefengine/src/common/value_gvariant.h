#pragma once

#include <glib.h>

#include "include/cef_values.h"

// Conversion between CEF values and the GVariant form that process messages
// use on the wire: a list is "av", each element a variant holding
//   null "()", bool "b", int "i", double "d", string "s", binary "ay",
//   dictionary "a{sv}", list "av".
namespace cefengine {

// Returns a new floating "av" variant (never null; a null list gives []).
GVariant* ListToGVariant(CefRefPtr<CefListValue> list);
GVariant* DictionaryToGVariant(CefRefPtr<CefDictionaryValue> dict);
// One element as the variant's content (not wrapped in "v").
GVariant* ValueToGVariant(CefRefPtr<CefValue> value);

// Reads an "av" (or any array/tuple of values) into a new list. Contents of
// other types are converted where sensible (integers of other widths, "as",
// nested "v"); anything else becomes null. A null or non-container variant
// gives an empty list.
CefRefPtr<CefListValue> ListFromGVariant(GVariant* variant);
CefRefPtr<CefDictionaryValue> DictionaryFromGVariant(GVariant* variant);
CefRefPtr<CefValue> ValueFromGVariant(GVariant* variant);

}  // namespace cefengine
