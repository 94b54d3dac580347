/*
 * Gives the container walkers a header read that either delivers all its bytes or throws, and a
 * last step that settles their provisional PCM segments once the format is known.
 */
#include "vantrel/codec/segmenters/SegmenterSupport.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace segmenter_detail {

void readExact(Vantrel::IO::IFileReadStream& stream, uint32_t n, uint8_t* out) {
  uint32_t got = 0;
  const uint8_t* data = stream.Read(n, &got);
  if (!data || got != n) throw std::runtime_error("EOF reached while attempting to read bytes.  File is too small.");
  std::memcpy(out, data, n);
}

double usableSampleRate(double rate) {
  return std::isfinite(rate) && rate >= 0 && rate < 4294967296.0 ? rate : 0;
}

void finishFormats(SegmentList& segments, const PcmFormat& format) {
  // Widened to 64 bits first: 65,535 channels on an alignment of 65,540 would wrap to 196,604 in
  // 32 bits and could pass the limit below.
  uint64_t frame = uint64_t{format.channels} * format.sampleAlignment;
  bool usable = format.bytesPerSample != 0 && frame != 0 && frame <= Segment::kMaxSize;
  const double rate = usableSampleRate(format.sampleRate);
  for (auto& segment : segments) {
    auto* pcm = dynamic_cast<PCMSegment*>(segment.get());
    if (!pcm) continue;
    if (!usable) {
      // Same slot and same range, so the list stays contiguous.
      segment = std::make_shared<DataSegment>(pcm->m_offset, pcm->m_length, pcm->m_path);
      continue;
    }
    pcm->m_bytesPerSample = format.bytesPerSample;
    pcm->m_channels = format.channels;
    // A rate of 0 does not make the format unusable; the segment stays PCM.
    pcm->m_sampleRate = rate;
    pcm->m_sampleAlignment = format.sampleAlignment;
    pcm->m_littleEndian = format.littleEndian;
  }
}

}  // namespace segmenter_detail
