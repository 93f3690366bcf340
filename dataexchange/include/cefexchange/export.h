#pragma once

// The data-exchange libraries are built with hidden symbols; what carries
// this mark is their interface.
#define QX_CEFEXCHANGE_API __attribute__((visibility("default")))
