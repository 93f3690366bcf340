#ifndef CEF_INCLUDE_INTERNAL_CEF_STRING_LIST_H_
#define CEF_INCLUDE_INTERNAL_CEF_STRING_LIST_H_

#include <map>
#include <vector>

#include "include/internal/cef_string.h"

typedef std::vector<CefString> CefStringList;
typedef std::map<CefString, CefString> CefStringMap;
typedef std::multimap<CefString, CefString> CefStringMultimap;

#endif  // CEF_INCLUDE_INTERNAL_CEF_STRING_LIST_H_
