/*
 * The constructor walks the chunks to the end of the file and checks each declared size before
 * using it. readDescription keeps the sample format in members, readData lists the sample range as
 * PCM, and other chunks become data. finishFormats applies the format after the walk, so the
 * description need not come first.
 */
#include "vantrel/codec/segmenters/CAFFSegmenter.h"

#include <bit>
#include <cstring>
#include <stdexcept>

using namespace segmenter_detail;

CAFFSegmenter::CAFFSegmenter(const std::string& path, std::shared_ptr<Vantrel::IO::IFileReadStream> stream)
    : m_path(path), m_stream(std::move(stream)) {
  const uint64_t fileSize = m_stream->Size();
  for (uint64_t position = m_stream->Tell(); position < fileSize; position = m_stream->Tell()) {
    m_chunkStart = position;
    uint8_t header[12];
    readExact(*m_stream, 12, header);
    m_chunkSize = static_cast<int64_t>(be64(header + 4));
    const uint64_t payloadStart = m_chunkStart + 12;
    const bool isData = std::memcmp(header, "data", 4) == 0;
    // Only a data chunk may leave its size open with -1; it then runs to the end of the file. With
    // the payload at 4,108 in a 5,000-byte file, the size becomes 892.
    if (isData && m_chunkSize == -1) m_chunkSize = static_cast<int64_t>(fileSize - payloadStart);
    // Checked before any arithmetic: a negative size would walk backwards for
    // ever, a huge one would wrap the next chunk's position.
    if (m_chunkSize < 0) throw std::runtime_error("A CAF chunk has a negative size");
    if (static_cast<uint64_t>(m_chunkSize) > fileSize - payloadStart)
      throw std::logic_error("The CAFFSegmenter parsed beyond the CAFF data");
    if (isData)
      readData();
    else if (std::memcmp(header, "desc", 4) == 0)
      readDescription();
    else
      m_segments.push_back(std::make_shared<DataSegment>(m_chunkStart, m_chunkSize + 12, m_path));
    // Moves to the next chunk however much of this one was read.
    m_stream->Seek(payloadStart + static_cast<uint64_t>(m_chunkSize));
  }
  if (m_stream->Tell() > fileSize) throw std::logic_error("The CAFFSegmenter parsed beyond the CAFF data");
  PcmFormat format;
  format.bytesPerSample = m_bytesPerSample;
  format.sampleRate = m_sampleRate;
  format.channels = m_channels;
  format.sampleAlignment = m_sampleAlignment;
  format.littleEndian = m_littleEndian;
  finishFormats(m_segments, format);
}

void CAFFSegmenter::readDescription() {
  uint8_t desc[32];
  readExact(*m_stream, 32, desc);
  // For other formats the fields stay as they are, zero at first, and zero fields turn the samples
  // into data.
  if (std::memcmp(desc + 8, "lpcm", 4) == 0) {
    m_sampleRate = std::bit_cast<double>(be64(desc));
    m_littleEndian = be32(desc + 12) & 2;
    const uint32_t channelsPerFrame = be32(desc + 24);
    m_channels = static_cast<uint16_t>(channelsPerFrame);
    m_bytesPerSample = be32(desc + 28) / 8;
    // Bytes per packet divided among the channels, which can exceed the sample's own bytes: 24-bit
    // stereo in 8-byte packets has 3 bytes per sample on an alignment of 4. Zero channels give 0
    // instead of a division by zero, and the format is then unusable.
    m_sampleAlignment = channelsPerFrame ? be32(desc + 16) / channelsPerFrame : 0;
  }
  m_segments.push_back(std::make_shared<DataSegment>(m_chunkStart, m_chunkSize + 12, m_path));
}

void CAFFSegmenter::readData() {
  if (m_chunkSize < 4) throw std::runtime_error("A CAF data chunk is too small for its edit count");
  uint8_t editCount[4];
  readExact(*m_stream, 4, editCount);
  // The 12-byte chunk header and the 4-byte edit count are data. A chunk at 52 with size 1,004
  // puts 1,000 bytes of samples at 68, ending at 1,068 where the next chunk starts.
  m_segments.push_back(std::make_shared<DataSegment>(m_chunkStart, 16, m_path));
  m_segments.push_back(std::make_shared<PCMSegment>(m_chunkStart + 16, m_chunkSize - 4, m_path));
}
