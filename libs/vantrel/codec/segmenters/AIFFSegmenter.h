#pragma once
// Walks the chunks of one IFF form of type "AIFF" or "AIFC" (the 12-byte form
// header already read) and lists its bytes: the samples of "SSND" become a
// PCMSegment when "COMM" describes uncompressed samples ("NONE" or "sowt"),
// everything else DataSegments. Throws std::runtime_error or
// std::logic_error on a malformed form and then leaves nothing.
// Thread safety: none; runs on the Segmenter's thread.
#include "vantrel/codec/segmenters/SegmenterSupport.h"

class AIFFSegmenter {
 public:
  // REQUIRES: the stream is positioned at the first chunk; `length` is the
  // number of bytes of chunks in the form.
  AIFFSegmenter(bool isAIFC, const std::string& path, std::shared_ptr<Vantrel::IO::IFileReadStream> stream,
                uint64_t length);
  const segmenter_detail::SegmentList& segments() const { return m_segments; }

  // The 80-bit IEEE 754 extended value at `bytes` (big-endian) as a double.
  static double extendedToDouble(const uint8_t* bytes);

 private:
  void readCommon();
  void readSoundData();

  segmenter_detail::SegmentList m_segments;
  bool m_isAIFC = false;
  std::string m_path;
  std::shared_ptr<Vantrel::IO::IFileReadStream> m_stream;
  uint64_t m_start = 0;
  uint64_t m_length = 0;
  double m_sampleRate = 0;
  uint32_t m_bytesPerSample = 0;
  uint16_t m_channels = 0;
  uint32_t m_blockSize = 0;
  bool m_littleEndian = false;
  uint64_t m_chunkStart = 0;
  uint64_t m_chunkSize = 0;
};
