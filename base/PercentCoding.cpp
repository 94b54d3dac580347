/*
 * Converts between raw bytes and percent escapes in a single pass each way, building a new string.
 */
#include "base/PercentCoding.h"

#include <cstring>

#include "base/Hex.h"

namespace Vantrel {

namespace {

// strchr also matches the zero that ends its list, so byte 0 is ruled out first; otherwise it
// would be left unescaped.
bool stays_in_path(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr);
}

}  // namespace

std::string percent_decode(std::string_view text, PercentMode mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: in "%2F" i is 0 and 2 < 3 holds, while "%2" is copied
    // as it is. Decoded bytes are not scanned again, so "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += mode == PercentMode::Query && c == '+' ? ' ' : c;
  }
  return out;
}

std::string percent_encode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (stays_in_path(byte)) {
      out += c;
    } else {
      out += '%';
      out += hex_digit(byte >> 4, HexCase::Upper);
      out += hex_digit(byte, HexCase::Upper);
    }
  }
  return out;
}

}  // namespace Vantrel
