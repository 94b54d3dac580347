/*
 * The constructor runs readHeader, which decodes the fields after the magic and, for a linear
 * encoding, seeks to the samples and hands over to readData. readData lists the samples and the
 * bytes behind them and leaves the stream at their end. The constructor then compares that
 * position with the file size and passes the collected format to finishFormats.
 */
#include "vantrel/codec/segmenters/AUSegmenter.h"

#include <stdexcept>

using namespace segmenter_detail;

AUSegmenter::AUSegmenter(const std::string& path, std::shared_ptr<Vantrel::IO::IFileReadStream> stream)
    : m_path(path), m_stream(std::move(stream)) {
  m_fileSize = m_stream->Size();
  readHeader();
  const uint64_t position = m_stream->Tell();
  if (position < m_fileSize)
    m_segments.push_back(std::make_shared<DataSegment>(position, m_fileSize - position, m_path));
  // Reached when the declared sample size runs past the end of the file, since readData seeks by
  // that size.
  if (position > m_fileSize) throw std::logic_error("The AUSegmenter parsed beyond the AU data");
  PcmFormat format;
  format.bytesPerSample = m_bytesPerSample;
  format.sampleRate = m_sampleRate;
  format.channels = m_channels;
  format.sampleAlignment = m_bytesPerSample;
  finishFormats(m_segments, format);
}

void AUSegmenter::readHeader() {
  const uint64_t h = m_stream->Tell();
  uint8_t fields[12];
  readExact(*m_stream, 12, fields);
  const uint32_t dataOffset = be32(fields);
  m_dataSize = be32(fields + 4);
  // This value means that the size is unknown, so the samples run to the end of the file: in a
  // 1,000-byte file with data offset 24, 976 bytes.
  if (m_dataSize == 0xFFFFFFFF) m_dataSize = static_cast<uint32_t>(m_fileSize - dataOffset);
  const uint32_t encoding = be32(fields + 8);
  // Indexed by encoding, so encoding 3 gives 2 bytes per sample. The range check below keeps the
  // index within the table.
  static constexpr uint32_t kBytesPerSample[] = {0, 0, 1, 2, 3, 4, 4};
  if (encoding < 2 || encoding > 6) {
    // The header and data as one range, for a stream that starts the file.
    const uint64_t end = uint64_t{dataOffset} + m_dataSize;
    if (end < 4) throw std::runtime_error("The AU data ends before its header");
    m_segments.push_back(std::make_shared<DataSegment>(h, end - 4, m_path));
    return;
  }
  m_bytesPerSample = kBytesPerSample[encoding];
  uint8_t format[8];
  readExact(*m_stream, 8, format);
  m_sampleRate = be32(format);
  m_channels = static_cast<uint16_t>(be32(format + 4));
  // Keeps dataOffset - h from wrapping. With the magic at 0, h is 4, and an offset of 24 gives a
  // 20-byte header segment that ends where the samples start.
  if (dataOffset < h) throw std::runtime_error("The AU data offset lies inside its magic");
  // readData takes the start of the samples from the stream's position.
  m_stream->Seek(dataOffset);
  m_segments.push_back(std::make_shared<DataSegment>(h, dataOffset - h, m_path));
  readData();
}

void AUSegmenter::readData() {
  const uint64_t position = m_stream->Tell();
  m_segments.push_back(std::make_shared<PCMSegment>(position, m_dataSize, m_path));
  m_stream->Seek(position + m_dataSize);
  if (position + m_dataSize < m_fileSize) {
    m_segments.push_back(std::make_shared<DataSegment>(position + m_dataSize, m_fileSize - position - m_dataSize, m_path));
    m_stream->Seek(m_fileSize);
  }
}
