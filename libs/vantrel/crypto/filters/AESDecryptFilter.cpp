/*
 * Decrypts whole blocks as they arrive while keeping the newest plaintext block out of the output.
 * _write releases the previously held block once more ciphertext follows it; _close checks the
 * padding of the final one and outputs the rest of it. Both work on the shared Buffer and need its
 * mutex held by the caller.
 */
#include "vantrel/crypto/filters/AESDecryptFilter.h"

#include <cstring>

namespace {
using AESDecryptFailure = EncodingException<AESDecryptFilter>;
}  // namespace

AESDecryptFilter::Buffer::Buffer(const AESKeyParameters& parameters)
    : holding(kHoldingCapacity), cipher(parameters, AESCipher::Direction::Decrypt) {}

AESDecryptFilter::AESDecryptFilter(const AESKeyParameters& parameters)
    : m_buffer(std::make_shared<Buffer>(parameters)) {}

void AESDecryptFilter::_write(const uint8_t* data, std::size_t count) {
  Buffer& b = *m_buffer;
  b.mutex.assert_held();
  b.holding.pass(data, count, AESCipher::kBlockSize, [&b](const uint8_t* region, std::size_t length) -> std::size_t {
    b.mutex.assert_held();  // the pass runs inside _write
    const std::size_t whole = length / AESCipher::kBlockSize * AESCipher::kBlockSize;
    if (whole == 0) return 0;
    // More data has followed the held block, so it was not the last. It goes in front of the new
    // plaintext to keep the stream in order.
    if (b.heldBack) {
      b.output.insert(b.output.end(), b.heldBlock.begin(), b.heldBlock.end());
      b.heldBack = false;
    }
    const std::size_t at = b.output.size();
    b.output.resize(at + whole);
    b.cipher.process(region, whole, b.output.data() + at);
    if (b.output.size() < AESCipher::kBlockSize) throw AESDecryptFailure("An incomplete block of data was decrypted.");
    // With nothing held before, a 40-byte region decrypts 32 bytes: the first 16 stay in output,
    // the next 16 become heldBlock, and 32 is returned as used.
    std::memcpy(b.heldBlock.data(), b.output.data() + b.output.size() - AESCipher::kBlockSize, AESCipher::kBlockSize);
    b.output.resize(b.output.size() - AESCipher::kBlockSize);
    b.heldBack = true;
    return whole;
  });
}

void AESDecryptFilter::_close() {
  Buffer& b = *m_buffer;
  b.mutex.assert_held();
  // A valid stream is one or more whole blocks; anything else was cut short.
  if (!b.heldBack || !b.holding.empty()) throw AESDecryptFailure("Chain closed before all data was decrypted");
  const uint8_t pad = b.heldBlock[AESCipher::kBlockSize - 1];
  // Every padding byte is checked, without branching on the secret-derived data.
  unsigned bad = (pad == 0) | (pad > AESCipher::kBlockSize);
  for (std::size_t i = 0; i < AESCipher::kBlockSize; ++i) {
    // For pad 4, bytes 12 to 15 must equal 4. A pad above 16 wraps the subtraction, but bad is
    // already set by then.
    const unsigned inPad = i >= AESCipher::kBlockSize - pad;
    bad |= inPad & (b.heldBlock[i] != pad);
  }
  if (bad) throw AESDecryptFailure("The padding of the last block is invalid");
  // A pad of 16 leaves no bytes to hand on.
  b.output.assign(b.heldBlock.begin(), b.heldBlock.begin() + (AESCipher::kBlockSize - pad));
  // A second close finds no held block and throws.
  b.heldBack = false;
}
