#pragma once
// Decrypts an AES-256-CBC stream and removes its PKCS#7 padding. The last
// block seen so far is held back from each write, since it may carry the
// padding; `close` checks the padding strictly and hands on what it leaves.
// Copies share one Buffer; its mutex makes each copy's step and hand-over
// atomic with respect to the others. One thread drives the chain at a time.
// Failures: EncodingException<AESDecryptFilter> ("An incomplete block of data
// was decrypted.", "Chain closed before all data was decrypted" for input that
// is empty or not a whole number of blocks, "The padding of the last block is
// invalid").
#include <array>
#include <cstdint>
#include <ios>
#include <memory>

#include "base/Mutex.h"
#include "vantrel/crypto/filters/AESCipher.h"
#include "vantrel/crypto/filters/AESKeyParameters.h"
#include "vantrel/crypto/filters/EncoderBaseFilter.h"
#include "vantrel/crypto/filters/EncodingException.h"
#include "vantrel/crypto/filters/HoldingBuffer.h"

class AESDecryptFilter : public EncoderBaseFilter {
 public:
  static constexpr const char* kTypeName = "16AESDecryptFilter";
  static constexpr std::size_t kHoldingCapacity = 2048;

  // State shared by every copy of one decrypter.
  struct Buffer {
    explicit Buffer(const AESKeyParameters& parameters);

    Vantrel::Mutex mutex;  // held around a step and its hand-over
    HoldingBuffer holding GUARDED_BY(mutex);
    AESCipher cipher GUARDED_BY(mutex);
    bool heldBack GUARDED_BY(mutex) = false;
    std::array<uint8_t, 16> heldBlock GUARDED_BY(mutex){};
    OutputBuffer output GUARDED_BY(mutex);
  };

  explicit AESDecryptFilter(const AESKeyParameters& parameters);

  template <typename Sink>
  std::streamsize write(Sink& sink, const char_type* s, std::streamsize n) {
    Vantrel::MutexLock lock(m_buffer->mutex);
    _write(s, static_cast<std::size_t>(n));
    handOn(sink, m_buffer->output);
    m_buffer->output.clear();
    return n;
  }

  template <typename Sink>
  void close(Sink& sink) {
    Vantrel::MutexLock lock(m_buffer->mutex);
    _close();
    handOn(sink, m_buffer->output);
    m_buffer->output.clear();
  }

  // Own steps.
  void _write(const uint8_t* data, std::size_t count) REQUIRES(m_buffer->mutex);
  void _close() REQUIRES(m_buffer->mutex);

 private:
  std::shared_ptr<Buffer> m_buffer;
};
