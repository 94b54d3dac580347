/*
 * Checks the lengths of key and IV and copies both into fixed arrays. The string and vector
 * constructors delegate to the pointer one, so the checks stand in a single place.
 */
#include "vantrel/crypto/filters/AESKeyParameters.h"

#include <openssl/crypto.h>

#include <cstring>
#include <stdexcept>

AESKeyParameters::AESKeyParameters(const uint8_t* key, std::size_t keyLength, const uint8_t* iv,
                                   std::size_t ivLength) {
  if (keyLength != kKeyLength) throw std::logic_error("Expected key length to be 32.");
  if (ivLength != kIvLength) throw std::logic_error("Expected iv length to be 16.");
  // The checks above make these fixed-size copies stay within the caller's buffers.
  std::memcpy(m_key.data(), key, kKeyLength);
  std::memcpy(m_iv.data(), iv, kIvLength);
}

AESKeyParameters::AESKeyParameters(const std::string& key, const std::string& iv)
    : AESKeyParameters(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                       reinterpret_cast<const uint8_t*>(iv.data()), iv.size()) {}

AESKeyParameters::AESKeyParameters(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv)
    : AESKeyParameters(key.data(), key.size(), iv.data(), iv.size()) {}

// A plain memset before destruction could be optimised away; OPENSSL_cleanse is not.
AESKeyParameters::~AESKeyParameters() { OPENSSL_cleanse(m_key.data(), m_key.size()); }
