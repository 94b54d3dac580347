/*
 * Converts bytes to hexadecimal text and back, one digit at a time, with the high half of each
 * byte first.
 */
#include "base/Hex.h"

namespace Vantrel {

char hex_digit(unsigned value, HexCase letters) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  // The mask lets hex_encode pass a whole byte for its low digit: 0x3F gives 'f'.
  return (letters == HexCase::Upper ? kUpper : kLower)[value & 0xF];
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_encode(std::string_view bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A negative char would otherwise keep its sign through the shift.
    const auto byte = static_cast<unsigned char>(c);
    out += hex_digit(byte >> 4, letters);
    out += hex_digit(byte, letters);
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    // One bad digit discards everything decoded so far; "3F" passes and gives 3 * 16 + 15 = 63.
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace Vantrel
