#pragma once
// The invariants every segment list of a Segmenter keeps: in file order,
// contiguous, covering the file exactly, each at most 5,242,880 bytes,
// indexed 0..n-1, finished PCM formats. Header-only and free of the test
// framework, so that the fuzz target checks the same things.
#include <string>

#include "vantrel/codec/Segmenter.h"

namespace VantrelTest {

// Empty when the list holds; otherwise what is wrong.
inline std::string segmentListProblem(const Segmenter& segmenter, uint64_t fileSize) {
  uint64_t expected = 0;
  int32_t index = 0;
  for (const auto& s : segmenter.segments()) {
    std::string at = "segment " + std::to_string(index) + ": ";
    if (s->m_offset != expected) return at + "offset " + std::to_string(s->m_offset) + ", expected " + std::to_string(expected);
    if (s->m_length > Segment::kMaxSize) return at + "length " + std::to_string(s->m_length) + " above the maximum";
    if (s->m_index != index) return at + "index " + std::to_string(s->m_index);
    if (s->m_fileSize != fileSize) return at + "recorded file size " + std::to_string(s->m_fileSize);
    if (auto* pcm = dynamic_cast<const PCMSegment*>(s.get())) {
      if (!pcm->m_bytesPerSample || !pcm->m_channels || !pcm->m_sampleAlignment) return at + "PCM format incomplete";
      if (pcm->alignment() > Segment::kMaxSize) return at + "PCM frame larger than a segment";
    }
    expected += s->m_length;
    ++index;
  }
  if (expected != fileSize) return "segments cover " + std::to_string(expected) + " of " + std::to_string(fileSize) + " bytes";
  if (segmenter.segmentCount() != static_cast<size_t>(index)) return "segmentCount disagrees";
  return {};
}

}  // namespace VantrelTest
