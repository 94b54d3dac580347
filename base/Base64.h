#pragma once
// Base64 of the standard alphabet ("A-Z", "a-z", "0-9", "+", "/") with "="
// padding and no line breaks.
//
// Plain functions; may be called from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace Vantrel {

std::string base64_encode(std::string_view bytes);

// The bytes of `text`; nothing unless it is exactly what base64_encode
// writes: padded to a multiple of four, no blanks or line breaks, no
// character outside the alphabet, no bits set past the last byte.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace Vantrel
