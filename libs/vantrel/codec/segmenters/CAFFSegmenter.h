#pragma once
// Walks the chunks of a Core Audio Format file (the 8-byte file header
// already read) to the end of the file and lists its bytes: the samples of
// "data" become a PCMSegment when "desc" describes linear PCM, everything
// else DataSegments. Throws std::runtime_error or std::logic_error on a
// malformed file and then leaves nothing.
// Thread safety: none; runs on the Segmenter's thread.
#include "vantrel/codec/segmenters/SegmenterSupport.h"

class CAFFSegmenter {
 public:
  // REQUIRES: the stream is positioned at the first chunk.
  CAFFSegmenter(const std::string& path, std::shared_ptr<Vantrel::IO::IFileReadStream> stream);
  const segmenter_detail::SegmentList& segments() const { return m_segments; }

 private:
  void readDescription();
  void readData();

  segmenter_detail::SegmentList m_segments;
  std::string m_path;
  std::shared_ptr<Vantrel::IO::IFileReadStream> m_stream;
  double m_sampleRate = 0;
  uint32_t m_bytesPerSample = 0;
  uint32_t m_sampleAlignment = 0;
  uint16_t m_channels = 0;
  bool m_littleEndian = false;
  int64_t m_chunkSize = 0;
  uint64_t m_chunkStart = 0;
};
