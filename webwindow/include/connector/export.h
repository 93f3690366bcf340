#pragma once

// Symbols of libqxwebwindow that hosts link against.
#define QX_WEBWINDOW_API __attribute__((visibility("default")))
