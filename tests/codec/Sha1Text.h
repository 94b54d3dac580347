#pragma once
// The SHA-1 of a byte string as 40 lower-case hexadecimal digits, for tests
// that compare rebuilt files with their source.
#include <string>

#include "vantrel/crypto/filters/Digest.h"
#include "vantrel/crypto/filters/Hex.h"

inline std::string sha1Hex(const std::string& bytes) {
  sha1_digest digest;
  digest.update(bytes.data(), bytes.size());
  unsigned char out[sha1_digest::kSize];
  digest.final(out);
  return hex_encode(out, sizeof out);
}
