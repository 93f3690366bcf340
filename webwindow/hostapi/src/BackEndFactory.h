#pragma once

// Which factory a webwindow obtains its back end from. The default builds the
// out-of-process back end; tests install a factory of their own.

#include <memory>

#include "IBackEndFactory.h"
#include "connector/export.h"

namespace webwindow_hostapi {

// The factory in use (the out-of-process one unless replaced).
QX_WEBWINDOW_API std::shared_ptr<BackEndFactory> backEndFactory();
// Replaces the factory; null restores the out-of-process one. Returns the
// factory that was in use.
QX_WEBWINDOW_API std::shared_ptr<BackEndFactory> setBackEndFactory(std::shared_ptr<BackEndFactory> factory);

}  // namespace webwindow_hostapi
