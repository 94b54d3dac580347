/*
 * Converts bytes to lower-case hexadecimal text through the base library, and text back to bytes
 * by parsing each pair of characters with a string stream.
 */
#include "vantrel/crypto/filters/Hex.h"

#include <sstream>
#include <stdexcept>
#include <string_view>

#include "base/Hex.h"

std::string hex_encode(const void* data, size_t length) {
  return Vantrel::hex_encode(std::string_view(static_cast<const char*>(data), length), Vantrel::HexCase::Lower);
}

std::string hex_decode(const std::string& text) {
  if (text.size() % 2 != 0) throw std::runtime_error(text + " does not have an even number of characters");
  std::string bytes(text.size() / 2, '\0');
  std::istringstream in;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Reading the previous pair can leave end-of-file or failure set, which would make the next
    // extraction fail.
    in.clear();
    in.str(text.substr(2 * i, 2));
    unsigned short value = 0;
    in >> std::hex >> value;
    bytes[i] = in.fail() ? '\0' : static_cast<char>(value & 0xff);
  }
  return bytes;
}
