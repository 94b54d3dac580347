/*
 * Splits the chunk area of a WAVE form into consecutive segments, all within the constructor. The
 * loop stores a chunk's place in m_chunkStart and m_chunkSize, picks a reader by the four-byte id,
 * and the reader appends segments in file order. readFormat also keeps the sample fields, which go
 * to finishFormats after the walk.
 */
#include "vantrel/codec/segmenters/WaveSegmenter.h"

#include <cstring>
#include <stdexcept>

using namespace segmenter_detail;

namespace {
// Escapes with '&', so a"b&c comes out as "a&"b&&c".
std::string quotedPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}
}  // namespace

WaveSegmenter::WaveSegmenter(const std::string& path, std::shared_ptr<Vantrel::IO::IFileReadStream> stream,
                             uint64_t length, bool evenAligned)
    : m_path(path), m_stream(std::move(stream)), m_length(length), m_evenAligned(evenAligned) {
  m_start = m_stream->Tell();
  const uint64_t size = m_stream->Size();
  // Subtracting instead of adding m_start + m_length avoids wrap-around; the first test keeps size
  // - m_start from going below zero.
  if (m_start > size || m_length > size - m_start)
    throw std::runtime_error("Attempt to specify a segment that extends beyond the end of file: " + quotedPath(m_path));
  const uint64_t end = m_start + m_length;
  for (uint64_t position = m_start; position < end; position = m_stream->Tell()) {
    // Parity is that of the absolute file offset. A chunk at 12 with 5 body bytes ends at 25, so
    // byte 25 becomes a one-byte segment and the next header is read at 26.
    if (m_evenAligned && position % 2 == 1) {
      m_segments.push_back(std::make_shared<DataSegment>(position, 1, m_path));
      m_stream->Seek(position + 1);
      continue;
    }
    // Fewer than 8 bytes cannot hold a chunk header, so the tail is kept as plain data.
    if (end - position < 8) {
      m_segments.push_back(std::make_shared<DataSegment>(position, end - position, m_path));
      m_stream->Seek(end);
      break;
    }
    m_chunkStart = position;
    uint8_t header[8];
    readExact(*m_stream, 8, header);
    m_chunkSize = le32(header + 4);
    if (std::memcmp(header, "data", 4) == 0)
      readData();
    else if (std::memcmp(header, "fmt ", 4) == 0)
      readFormat();
    else
      readOther();
    // Readers leave the stream at different places (readFormat has read 16 body bytes, readData
    // none), so the next position is computed from the chunk's start.
    m_stream->Seek(m_chunkStart + 8 + m_chunkSize);
  }
  // A chunk whose stated size runs past the form leaves the position beyond end.
  if (m_stream->Tell() > end) throw std::runtime_error("The WaveSegmenter parsed beyond the WAVE data");
  PcmFormat format;
  format.bytesPerSample = m_bytesPerSample;
  format.sampleRate = m_sampleRate;
  format.channels = m_channels;
  format.sampleAlignment = m_sampleAlignment;
  format.littleEndian = true;
  finishFormats(m_segments, format);
}

void WaveSegmenter::readFormat() {
  uint8_t fmt[16];
  readExact(*m_stream, 16, fmt);
  if (le16(fmt) == 1) {
    m_channels = le16(fmt + 2);
    m_sampleRate = le32(fmt + 4);
    // The block size covers one sample of every channel: 4 bytes over 2 channels gives 2. No
    // channels gives 0 instead of a division by zero.
    m_sampleAlignment = m_channels ? static_cast<uint16_t>(le16(fmt + 12) / m_channels) : 0;
    // Bits round up to whole bytes: 12 bits take 2, 24 take 3.
    m_bytesPerSample = (le16(fmt + 14) + 7u) / 8u;
  }
  m_segments.push_back(std::make_shared<DataSegment>(m_chunkStart, m_chunkSize + 8, m_path));
}

void WaveSegmenter::readData() {
  if (m_chunkSize == 0) throw std::runtime_error("Parsed a data segment with no size");
  m_segments.push_back(std::make_shared<DataSegment>(m_chunkStart, 8, m_path));
  m_segments.push_back(std::make_shared<PCMSegment>(m_chunkStart + 8, m_chunkSize, m_path));
}

void WaveSegmenter::readOther() {
  if (m_chunkSize == 0) throw std::runtime_error("Parsed a data segment with no size");
  m_segments.push_back(std::make_shared<DataSegment>(m_chunkStart, m_chunkSize + 8, m_path));
}
