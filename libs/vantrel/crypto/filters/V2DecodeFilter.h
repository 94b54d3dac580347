#pragma once
// Reads the old block-encoded file format ("V2"): a 16-byte file header (magic
// 55 29 73 45), then blocks of {flags (16 bits), payload length L (32),
// decoded length (32), payload}, integers little-endian. Flag bit 1: the
// payload is AES-256-CBC encrypted (the chain restarts from the iv in every
// block); bit 0: it is zlib compressed. Each block is decoded on its own with a
// fresh AESDecryptFilter and ZipInflateFilter; blocks straddling writes are
// gathered in the holding buffer.
//
// Input from outside is bounded: a block larger than the holding buffer, or
// one whose decoded length exceeds what its payload could ever inflate to,
// fails at once; `close` fails when the input ended inside the header or a
// block. Failures: EncodingException<V2DecodeFilter> "Malformed old encoded
// file"; a block's decrypter and inflater failures pass through unchanged.
//
// A value object without shared state: the chain's copy is the one that works.
// Not thread-safe: one thread drives the chain.
#include <cstdint>
#include <ios>

#include "vantrel/crypto/filters/AESKeyParameters.h"
#include "vantrel/crypto/filters/EncoderBaseFilter.h"
#include "vantrel/crypto/filters/EncodingException.h"
#include "vantrel/crypto/filters/HoldingBuffer.h"

class V2DecodeFilter : public EncoderBaseFilter {
 public:
  static constexpr const char* kTypeName = "14V2DecodeFilter";
  static constexpr std::size_t kHoldingCapacity = 131070;
  static constexpr std::size_t kFileHeaderSize = 16;
  static constexpr std::size_t kBlockHeaderSize = 10;

  explicit V2DecodeFilter(const AESKeyParameters& parameters);

  template <typename Sink>
  std::streamsize write(Sink& sink, const char_type* s, std::streamsize n) {
    _write(s, static_cast<std::size_t>(n));
    handOn(sink, m_output);
    m_output.clear();
    return n;
  }

  template <typename Sink>
  void close(Sink&) {
    _close();
  }

  void _write(const uint8_t* data, std::size_t count);
  // Fails when an incomplete header or block is still held.
  void _close();

 private:
  // Decodes the header and every whole block at the front of the region;
  // returns how many bytes it used.
  std::size_t process(const uint8_t* region, std::size_t length);
  void decodeBlock(uint16_t flags, const uint8_t* payload, uint32_t length, uint32_t decodedLength);

  // The header's bit 0 chose between two output buffers; both reach the next
  // device alike, so one buffer serves.
  bool m_headerRead = false;
  AESKeyParameters m_key;
  HoldingBuffer m_holding;
  OutputBuffer m_output;
};
