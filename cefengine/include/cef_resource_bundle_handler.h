/*
 * Supplies localized strings and binary resources by numeric id; each getter fills its
 * out-parameters and reports success through its bool result.
 */
#pragma once

#include "include/cef_base.h"

class CefResourceBundleHandler : public virtual CefBaseRefCounted {
public:
    virtual bool GetLocalizedString(int string_id, CefString& string) = 0;
    virtual bool GetDataResource(int resource_id, void*& data, size_t& data_size) = 0;
    virtual bool GetDataResourceForScale(int resource_id, int scale_factor, void*& data, size_t& data_size) = 0;
};
