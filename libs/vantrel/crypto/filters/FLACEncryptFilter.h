#pragma once
// Encodes interleaved PCM bytes into a FLAC stream (compression level 8) with
// libFLAC's stream encoder. The stream starts on the first write and ends in
// `close`; partial frames are held between writes. Copies share the encoder,
// so only one copy (the chain's) may be used. Not thread-safe: the encoder runs
// entirely on the writer's thread.
// Refused layouts (so that the caller can fall back to another encoding):
// frame size of 65,535 bytes or more, no channels, bytes per sample outside
// 2..4 (at construction); alignment outside 2..4 or unequal to the bytes per
// sample (on the first write of at least one byte).
// Failures: EncodingException<FLACEncryptFilter>.
#include <cstdint>
#include <ios>
#include <memory>
#include <vector>

#include "vantrel/crypto/filters/EncoderBaseFilter.h"
#include "vantrel/crypto/filters/EncodingException.h"
#include "vantrel/crypto/filters/FLACFilterParameters.h"
#include "vantrel/crypto/filters/HoldingBuffer.h"

class FLACEncryptFilter : public EncoderBaseFilter {
 public:
  static constexpr const char* kTypeName = "17FLACEncryptFilter";
  static constexpr std::size_t kHoldingCapacity = 65535;
  static constexpr int kCompressionLevel = 8;

  explicit FLACEncryptFilter(const FLACFilterParameters& parameters);

  template <typename Sink>
  std::streamsize write(Sink& sink, const char_type* s, std::streamsize n) {
    _write(s, static_cast<std::size_t>(n));
    handOn(sink, output());
    clearOutput();
    return n;
  }

  template <typename Sink>
  void close(Sink& sink) {
    _close();
    handOn(sink, output());
    clearOutput();
  }

  void _write(const uint8_t* data, std::size_t count);
  void _close();
  const OutputBuffer& output() const;

  struct Stream;  // the libFLAC encoder and what its write callback fills

 private:
  void clearOutput();
  std::size_t encodeFrames(const uint8_t* region, std::size_t length);

  std::shared_ptr<Stream> m_stream;
  std::vector<int32_t> m_samples;
  HoldingBuffer m_holding;
  uint32_t m_frameSize;
  uint16_t m_bytesPerSample;
  uint16_t m_alignment;
  bool m_bigEndian;
  bool m_streamStarted = false;
};
