/*
 * An empty reference-counted interface with no print callbacks to override.
 */
#pragma once

#include "include/cef_base.h"

class CefPrintHandler : public virtual CefBaseRefCounted {};
