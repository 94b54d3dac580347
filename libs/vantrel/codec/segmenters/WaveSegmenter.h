#pragma once
// Walks the chunks of one RIFF form of type "WAVE" (the 12-byte form header
// already read) and lists its bytes: the samples of each "data" chunk become a
// PCMSegment when "fmt " describes integer PCM, everything else DataSegments.
// Throws std::runtime_error on a malformed form and then leaves nothing.
// Thread safety: none; runs on the Segmenter's thread.
#include "vantrel/codec/segmenters/SegmenterSupport.h"

class WaveSegmenter {
 public:
  // REQUIRES: the stream is positioned at the first chunk; `length` is the
  // number of bytes of chunks in the form.
  WaveSegmenter(const std::string& path, std::shared_ptr<Vantrel::IO::IFileReadStream> stream, uint64_t length,
                bool evenAligned);
  const segmenter_detail::SegmentList& segments() const { return m_segments; }

 private:
  void readFormat();
  void readData();
  void readOther();

  segmenter_detail::SegmentList m_segments;
  std::string m_path;
  std::shared_ptr<Vantrel::IO::IFileReadStream> m_stream;
  uint64_t m_start = 0;
  uint64_t m_length = 0;
  uint32_t m_bytesPerSample = 0;
  uint32_t m_sampleRate = 0;
  uint16_t m_channels = 0;
  uint16_t m_sampleAlignment = 0;
  bool m_evenAligned = false;
  uint64_t m_chunkStart = 0;
  uint64_t m_chunkSize = 0;
};
