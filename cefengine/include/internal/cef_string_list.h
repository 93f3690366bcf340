/*
 * Aliases standard containers of CefString; the map types order their keys with CefString's
 * operator<.
 */
#pragma once

#include <map>
#include <vector>

#include "include/internal/cef_string.h"

typedef std::vector<CefString> CefStringList;
typedef std::map<CefString, CefString> CefStringMap;
typedef std::multimap<CefString, CefString> CefStringMultimap;
