#pragma once
// Reads the header of an AU sound stream (the ".snd" magic already read) and
// lists the stream's bytes up to the end of the file: the samples of linear
// encodings become a PCMSegment, the header, other encodings and trailing
// bytes DataSegments. Throws std::runtime_error or std::logic_error on a
// malformed stream and then leaves nothing.
// Thread safety: none; runs on the Segmenter's thread.
#include "vantrel/codec/segmenters/SegmenterSupport.h"

class AUSegmenter {
 public:
  // REQUIRES: the stream is positioned right after the magic.
  AUSegmenter(const std::string& path, std::shared_ptr<Vantrel::IO::IFileReadStream> stream);
  const segmenter_detail::SegmentList& segments() const { return m_segments; }

 private:
  void readHeader();
  void readData();

  segmenter_detail::SegmentList m_segments;
  std::string m_path;
  std::shared_ptr<Vantrel::IO::IFileReadStream> m_stream;
  uint32_t m_dataSize = 0;
  double m_sampleRate = 0;
  uint32_t m_bytesPerSample = 0;
  uint16_t m_channels = 0;
  uint64_t m_fileSize = 0;
};
