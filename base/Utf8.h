#pragma once
// UTF-8 checking and decoding, strict as the Unicode standard has it: no
// overlong form, no surrogate, nothing above U+10FFFF, no stray or missing
// continuation byte.
//
// Plain functions; may be called from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace Vantrel {

// The code points of `bytes`; nothing when any sequence is invalid.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (decode_utf8 would succeed).
bool is_valid_utf8(std::string_view bytes);

}  // namespace Vantrel
