#include "vantrel/crypto/filters/Hex.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>

std::string hex_encode(const void* data, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return text;
}

std::string hex_decode(const std::string& text) {
  if (text.size() % 2 != 0) throw std::runtime_error(text + " does not have an even number of characters");
  std::string bytes(text.size() / 2, '\0');
  std::istringstream in;
  for (size_t i = 0; i < bytes.size(); ++i) {
    in.clear();
    in.str(text.substr(2 * i, 2));
    unsigned short value = 0;
    in >> std::hex >> value;
    bytes[i] = in.fail() ? '\0' : static_cast<char>(value & 0xff);
  }
  return bytes;
}
