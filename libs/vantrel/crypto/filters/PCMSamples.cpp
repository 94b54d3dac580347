/*
 * Assembles samples from bytes and splits them again by shifting, so the result does not depend on
 * the byte order of the machine. Both public methods turn width and byte order into a template
 * instance once per call, which keeps those choices out of the sample loops.
 */
#include "vantrel/crypto/filters/PCMSamples.h"

namespace {

template <unsigned Alignment, bool BigEndian>
void readAs(const uint8_t* in, std::size_t count, int32_t* out) {
  constexpr unsigned kBits = 8 * Alignment;
  constexpr uint32_t kSign = uint32_t{1} << (kBits - 1);
  for (std::size_t i = 0; i < count; ++i, in += Alignment) {
    uint32_t v = 0;
    for (unsigned b = 0; b < Alignment; ++b) {
      const unsigned shift = BigEndian ? 8 * (Alignment - 1 - b) : 8 * b;
      v |= uint32_t{in[b]} << shift;
    }
    // Flipping the sign bit and subtracting it extends the sign: for 3 bytes, 0xFFFFFE becomes
    // 0x7FFFFE, then 0xFFFFFFFE, which is -2. Four bytes already fill the word.
    if constexpr (kBits < 32) v = (v ^ kSign) - kSign;
    out[i] = static_cast<int32_t>(v);
  }
}

template <unsigned Alignment, bool BigEndian>
void writeAs(const int32_t* in, std::size_t count, std::size_t stride, uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i, out += stride) {
    const uint32_t v = static_cast<uint32_t>(in[i]);
    for (unsigned b = 0; b < Alignment; ++b) {
      const unsigned shift = BigEndian ? 8 * (Alignment - 1 - b) : 8 * b;
      out[b] = static_cast<uint8_t>(v >> shift);
    }
  }
}

}  // namespace

void PCMSamples::read(const uint8_t* in, std::size_t count, unsigned alignment, bool bigEndian, int32_t* out) {
  // Width and byte order form one key: 3 bytes big-endian gives 7. Any width outside 2..4 leaves
  // `out` untouched.
  switch (alignment * 2 + (bigEndian ? 1 : 0)) {
    case 4: return readAs<2, false>(in, count, out);
    case 5: return readAs<2, true>(in, count, out);
    case 6: return readAs<3, false>(in, count, out);
    case 7: return readAs<3, true>(in, count, out);
    case 8: return readAs<4, false>(in, count, out);
    case 9: return readAs<4, true>(in, count, out);
    default: return;
  }
}

void PCMSamples::writeChannel(const int32_t* in, std::size_t count, unsigned channel, unsigned channels,
                              unsigned alignment, bool bigEndian, uint8_t* out) {
  const std::size_t stride = std::size_t{channels} * alignment;
  // Channel 1 of 2 with 2-byte samples starts at byte 2 and advances 4 bytes per sample.
  out += std::size_t{channel} * alignment;
  switch (alignment * 2 + (bigEndian ? 1 : 0)) {
    case 4: return writeAs<2, false>(in, count, stride, out);
    case 5: return writeAs<2, true>(in, count, stride, out);
    case 6: return writeAs<3, false>(in, count, stride, out);
    case 7: return writeAs<3, true>(in, count, stride, out);
    case 8: return writeAs<4, false>(in, count, stride, out);
    case 9: return writeAs<4, true>(in, count, stride, out);
    default: return;
  }
}
