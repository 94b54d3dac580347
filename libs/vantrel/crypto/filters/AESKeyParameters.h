#pragma once
// Key and initialisation vector of the AES-256-CBC filters, checked when made.
// Immutable; may be shared between threads. The key is wiped when the object goes.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class AESKeyParameters {
 public:
  static constexpr std::size_t kKeyLength = 32;
  static constexpr std::size_t kIvLength = 16;

  // Throws std::logic_error "Expected key length to be 32." or, the key being
  // right, "Expected iv length to be 16.".
  AESKeyParameters(const std::string& key, const std::string& iv);
  AESKeyParameters(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv);
  AESKeyParameters(const AESKeyParameters&) = default;
  AESKeyParameters& operator=(const AESKeyParameters&) = default;
  ~AESKeyParameters();

  const std::array<uint8_t, kKeyLength>& key() const { return m_key; }
  const std::array<uint8_t, kIvLength>& iv() const { return m_iv; }

 private:
  AESKeyParameters(const uint8_t* key, std::size_t keyLength, const uint8_t* iv, std::size_t ivLength);

  std::array<uint8_t, kKeyLength> m_key{};
  std::array<uint8_t, kIvLength> m_iv{};
};
