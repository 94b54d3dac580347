#pragma once
// Conversion between interleaved PCM bytes and the signed 32-bit samples that
// libFLAC takes and gives. Stateless; any thread.
#include <cstddef>
#include <cstdint>

class PCMSamples {
 public:
  // Reads `count` samples of `alignment` bytes (2..4) from `in`, sign-extended
  // from 8 x alignment bits, into `out`.
  static void read(const uint8_t* in, std::size_t count, unsigned alignment, bool bigEndian, int32_t* out);
  // Writes the low `alignment` bytes (2..4) of `count` samples of `channel`
  // into interleaved `out`, whose frames hold `channels` samples.
  static void writeChannel(const int32_t* in, std::size_t count, unsigned channel, unsigned channels,
                           unsigned alignment, bool bigEndian, uint8_t* out);
};
