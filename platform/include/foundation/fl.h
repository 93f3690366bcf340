#pragma once

// The short name under which callers spell the foundation library:
// fl::i18n::to_string, fl::ustring, fl::filesystem::...
namespace foundation {}
namespace fl = ::foundation;
