#pragma once

#include <vector>

#include "include/cef_base.h"

// The MIME type for a file extension (without the dot), or empty.
CefString CefGetMimeType(const CefString& extension);

// Appends the file extensions (without the dot) known for |mime_type| to
// |extensions|. "type/*" gives every extension of that top-level type.
void CefGetExtensionsForMimeType(const CefString& mime_type, std::vector<CefString>& extensions);
