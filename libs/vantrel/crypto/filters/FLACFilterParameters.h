#pragma once
// PCM layout from which the FLAC filters are built (the encoder fills it from
// a PCM segment; the decoder reads it from an encoded segment's "flc1" record).
#include <cstdint>

struct FLACFilterParameters {
  uint16_t bytesPerSample = 0;  // significant bytes of one sample; FLAC bit depth is 8 x this
  uint16_t channels = 0;        // interleaved channels
  uint32_t sampleRate = 0;      // samples per second per channel
  uint16_t alignment = 0;       // bytes one sample occupies in the PCM stream: 2, 3 or 4
  uint8_t littleEndian = 0;     // non-zero: samples are little-endian

  bool isBigEndian() const { return littleEndian == 0; }
};
