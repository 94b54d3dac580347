/*
 * Decodes and validates through one shared step that reads a sequence and advances the position,
 * so both public functions accept exactly the same input. Empty input is valid.
 */
#include "base/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace Vantrel {

namespace {

// Reads the sequence at `at` into `point` and moves `at` past it; false when
// it is not a valid sequence.
bool next_code_point(std::string_view bytes, std::size_t& at, char32_t& point) {
  // The caller ensures at < bytes.size(). C0 and C1 could only start overlong forms, and F5 upward
  // only values above U+10FFFF, so they are refused along with stray continuation bytes.
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  std::size_t extra;
  if (lead < 0x80) {
    point = lead;
    extra = 0;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    point = lead & 0x1F;
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    point = lead & 0x0F;
    extra = 2;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    point = lead & 0x07;
    extra = 3;
  } else {
    return false;
  }
  if (bytes.size() - at - 1 < extra) return false;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<std::uint8_t>(bytes[at + k]);
    if ((b & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    point = (point << 6) | (b & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 is overlong, ED A0 80 gives the surrogate
  // 0xD800 and F4 90 80 80 gives 0x110000.
  if ((extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000) || point > 0x10FFFF ||
      (point >= 0xD800 && point <= 0xDFFF))
    return false;
  at += extra + 1;
  return true;
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so this is enough room.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t point;
    if (!next_code_point(bytes, at, point)) return std::nullopt;
    out.push_back(point);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t point;
    if (!next_code_point(bytes, at, point)) return false;
  }
  return true;
}

}  // namespace Vantrel
