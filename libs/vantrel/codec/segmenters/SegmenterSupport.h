#pragma once
// What the format segmenters share: exact reads of header fields, byte-order
// decoding and the final pass that gives PCM ranges their format. Internal
// to libs/vantrel/codec.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/codec/Segment.h"
#include "vantrel/io/FileStream.h"

namespace segmenter_detail {

using SegmentList = std::vector<std::shared_ptr<Segment>>;

// Reads exactly n bytes (n <= 64) into out, or throws std::runtime_error
// "EOF reached while attempting to read bytes.  File is too small.".
void readExact(Vantrel::IO::IFileReadStream& stream, uint32_t n, uint8_t* out);

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// The sample format a container walk found; zero fields mean "not usable".
struct PcmFormat {
  uint32_t bytesPerSample = 0;
  double sampleRate = 0;
  uint32_t channels = 0;
  uint32_t sampleAlignment = 0;
  bool littleEndian = false;
};

// The rate itself, or 0 when it is not finite or does not fit an unsigned
// 32-bit count once truncated: what a FLAC header may carry.
double usableSampleRate(double rate);

// Gives every PCMSegment of the list the format, or turns it into a
// DataSegment over the same range when the format is not usable: a zero
// field, or a frame larger than a whole segment (it could never be cut). A
// rate that is not finite or does not fit an unsigned 32-bit count becomes 0.
void finishFormats(SegmentList& segments, const PcmFormat& format);

}  // namespace segmenter_detail
