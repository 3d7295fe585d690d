#pragma once

// Text our plug-ins hand on as UTF-8, whatever bytes it came from.

#include <cstddef>
#include <string>

namespace tptext {

// bytes as UTF-8: each byte that does not begin a valid sequence (overlong
// forms, surrogates and values past U+10FFFF included) becomes U+FFFD.
std::string LossyUtf8(const char *bytes, size_t size);

// ISO 8859-1 bytes as UTF-8.
std::string Latin1ToUtf8(const char *bytes, size_t size);

// At most size bytes of the UTF-8 text, cut before a sequence that would
// not fit whole.
std::string CutUtf8(const std::string &text, size_t size);

} // namespace tptext
