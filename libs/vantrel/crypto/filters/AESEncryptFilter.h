#pragma once
// Encrypts a byte stream with AES-256-CBC and PKCS#7 padding. The chaining
// value runs on across writes; `close` pads and writes the last block, so an
// empty stream still gives one block. Copies are independent; only the chain's
// copy is used. Not thread-safe.
// Failures: EncodingException<AESEncryptFilter>.
#include <cstdint>
#include <ios>

#include "vantrel/crypto/filters/AESCipher.h"
#include "vantrel/crypto/filters/AESKeyParameters.h"
#include "vantrel/crypto/filters/EncoderBaseFilter.h"
#include "vantrel/crypto/filters/EncodingException.h"
#include "vantrel/crypto/filters/HoldingBuffer.h"

class AESEncryptFilter : public EncoderBaseFilter {
 public:
  static constexpr const char* kTypeName = "16AESEncryptFilter";
  static constexpr std::size_t kHoldingCapacity = 2048;

  explicit AESEncryptFilter(const AESKeyParameters& parameters);

  template <typename Sink>
  std::streamsize write(Sink& sink, const char_type* s, std::streamsize n) {
    _write(s, static_cast<std::size_t>(n));
    handOn(sink, m_output);
    m_output.clear();
    return n;
  }

  template <typename Sink>
  void close(Sink& sink) {
    _close();
    handOn(sink, m_output);
    m_output.clear();
  }

  // Own steps: encrypt whole blocks into the output buffer / pad and encrypt the last block.
  void _write(const uint8_t* data, std::size_t count);
  void _close();
  const OutputBuffer& output() const { return m_output; }

 private:
  HoldingBuffer m_holding;
  AESCipher m_cipher;
  OutputBuffer m_output;
};
