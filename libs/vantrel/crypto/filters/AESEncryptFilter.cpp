/*
 * Encrypts the whole blocks of each write and lets _close pad the remainder. Both steps leave
 * their ciphertext in m_output, which the header's write and close hand on and clear, so _close
 * can size it afresh.
 */
#include "vantrel/crypto/filters/AESEncryptFilter.h"

#include <cstring>

AESEncryptFilter::AESEncryptFilter(const AESKeyParameters& parameters)
    : m_holding(kHoldingCapacity), m_cipher(parameters, AESCipher::Direction::Encrypt) {}

void AESEncryptFilter::_write(const uint8_t* data, std::size_t count) {
  m_holding.pass(data, count, AESCipher::kBlockSize, [this](const uint8_t* region, std::size_t length) {
    const std::size_t whole = length / AESCipher::kBlockSize * AESCipher::kBlockSize;
    if (whole > 0) {
      const std::size_t at = m_output.size();
      m_output.resize(at + whole);
      m_cipher.process(region, whole, m_output.data() + at);
    }
    return whole;
  });
}

void AESEncryptFilter::_close() {
  const std::size_t held = m_holding.size();
  if (held >= AESCipher::kBlockSize)
    throw EncodingException<AESEncryptFilter>("There was more than one block of encryptable data buffered");
  uint8_t block[AESCipher::kBlockSize];
  if (held > 0) std::memcpy(block, m_holding.data(), held);
  // Each added byte states how many were added: 13 held bytes get three bytes of 3, and none held
  // gives a full block of 16s.
  const uint8_t pad = static_cast<uint8_t>(AESCipher::kBlockSize - held);
  for (std::size_t i = held; i < AESCipher::kBlockSize; ++i) block[i] = pad;
  m_output.resize(AESCipher::kBlockSize);
  m_cipher.process(block, AESCipher::kBlockSize, m_output.data());
  m_holding.clear();
}
