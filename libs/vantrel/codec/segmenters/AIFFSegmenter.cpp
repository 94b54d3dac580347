/*
 * The constructor does the whole walk: it reads each chunk header, lets readSoundData or
 * readCommon handle the two chunk types that matter and lists other chunks as data. Sound data is
 * first listed as PCM without a format, while readCommon collects the format in members.
 * finishFormats joins the two at the end, so the order of the chunks doesn't matter.
 */
#include "vantrel/codec/segmenters/AIFFSegmenter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

using namespace segmenter_detail;

AIFFSegmenter::AIFFSegmenter(bool isAIFC, const std::string& path,
                             std::shared_ptr<Vantrel::IO::IFileReadStream> stream, uint64_t length)
    : m_isAIFC(isAIFC), m_path(path), m_stream(std::move(stream)), m_length(length) {
  m_start = m_stream->Tell();
  const uint64_t end = m_start + m_length;
  for (uint64_t position = m_start; position - m_start < m_length; position = m_stream->Tell()) {
    m_chunkStart = position;
    uint8_t header[8];
    readExact(*m_stream, 8, header);
    m_chunkSize = be32(header + 4);
    if (std::memcmp(header, "SSND", 4) == 0)
      readSoundData();
    else if (std::memcmp(header, "COMM", 4) == 0)
      readCommon();
    else
      m_segments.push_back(std::make_shared<DataSegment>(m_chunkStart, m_chunkSize + 8, m_path));
    // The chunk readers stop partway through their chunk; this seek sets the position from which
    // the loop continues.
    m_stream->Seek(m_chunkStart + 8 + m_chunkSize);
  }
  if (m_stream->Tell() > end) throw std::logic_error("The AIFFSegmenter parsed beyond the AIFF data");
  PcmFormat format;
  format.bytesPerSample = m_bytesPerSample;
  format.sampleRate = m_sampleRate;
  format.channels = m_channels;
  // Samples are packed, so a frame is channels times bytes per sample.
  format.sampleAlignment = m_bytesPerSample;
  format.littleEndian = m_littleEndian;
  finishFormats(m_segments, format);
}

double AIFFSegmenter::extendedToDouble(const uint8_t* bytes) {
  const bool negative = bytes[0] & 0x80;
  const int exponent = (bytes[0] & 0x7f) << 8 | bytes[1];
  const uint32_t hi = be32(bytes + 2);
  const uint32_t lo = be32(bytes + 6);
  double value;
  if (exponent == 0 && hi == 0 && lo == 0)
    value = 0;
  else if (exponent == 0x7fff)
    value = std::numeric_limits<double>::infinity();
  else
    value = std::ldexp(static_cast<double>(hi), exponent - 16414) + std::ldexp(static_cast<double>(lo), exponent - 16446);
  return negative ? -value : value;
}

void AIFFSegmenter::readCommon() {
  uint8_t comm[18];
  readExact(*m_stream, 18, comm);
  m_channels = be16(comm);
  const auto bits = static_cast<int16_t>(be16(comm + 6));
  // A negative sample size is no usable format (it would wrap to a huge frame).
  m_bytesPerSample = bits > 0 ? static_cast<uint32_t>(bits) / 8 : 0;
  m_sampleRate = extendedToDouble(comm + 8);
  if (m_isAIFC) {
    uint8_t compression[4];
    readExact(*m_stream, 4, compression);
    if (std::memcmp(compression, "sowt", 4) == 0) {
      m_littleEndian = true;
    } else if (std::memcmp(compression, "NONE", 4) != 0) {
      // Zero fields make finishFormats turn the samples into data.
      m_bytesPerSample = 0;
      m_channels = 0;
    }
  }
  m_segments.push_back(std::make_shared<DataSegment>(m_chunkStart, m_chunkSize + 8, m_path));
}

void AIFFSegmenter::readSoundData() {
  uint8_t fields[8];
  readExact(*m_stream, 8, fields);
  const uint32_t offset = be32(fields);
  m_blockSize = be32(fields + 4);
  if (m_blockSize != 0) throw std::runtime_error("Can't parse AIFF files using block alignment");
  // The size is tested first, because m_chunkSize - 8 would wrap for a smaller chunk.
  if (m_chunkSize < 8 || offset > m_chunkSize - 8)
    throw std::runtime_error("The AIFF sound data offset reaches past its chunk");
  const uint64_t samples = m_stream->Seek(m_stream->Tell() + offset);
  // Both segments together cover the chunk. At 54 with size 1,008 and offset 0, data takes 16
  // bytes and the samples run from 70 for 1,000 bytes, up to the next chunk at 1,070.
  m_segments.push_back(std::make_shared<DataSegment>(m_chunkStart, samples - m_chunkStart, m_path));
  m_segments.push_back(std::make_shared<PCMSegment>(samples, m_chunkSize - offset - 8, m_path));
}
