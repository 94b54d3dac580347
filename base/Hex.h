#pragma once
// Hexadecimal digits and texts.
//
// Plain functions; may be called from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace Vantrel {

enum class HexCase { Lower, Upper };

// The digit of `value` (0 to 15).
char hex_digit(unsigned value, HexCase letters = HexCase::Lower);

// The value of one hexadecimal digit of either case; -1 for any other
// character.
int hex_digit_value(char c);

// Two digits per byte, in order.
std::string hex_encode(std::string_view bytes, HexCase letters = HexCase::Lower);

// The bytes of a text of digit pairs (either case); nothing when the text has
// an odd length or a character that is no digit.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace Vantrel
