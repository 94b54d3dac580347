/*
 * Writes one segment at absolute offsets through a shared stream, then reports it to the owning
 * file and drops both references, after which write refuses further calls.
 */
#include "vantrel/codec/SegmentWriter.h"

#include <algorithm>
#include <stdexcept>

namespace {
constexpr std::size_t kMaxSegmentWrite = std::size_t{1} << 30;  // WriteAt takes 32-bit counts
}

SegmentWriter::SegmentWriter(const SegmentEntry& entry, std::shared_ptr<Vantrel::IO::IFileWriteStream> stream,
                             std::shared_ptr<SegmentedFile> file)
    : m_position(entry.complete ? entry.offset + entry.length : entry.offset),
      m_offset(entry.offset),
      m_length(entry.length),
      m_complete(entry.complete),
      m_index(entry.index),
      m_stream(std::move(stream)),
      m_file(std::move(file)) {}

void SegmentWriter::write(const void* bytes, std::size_t count) {
  if (!m_stream) throw std::logic_error("Attempting to write to an already complete segment");
  // The position stays between start and end, so the subtraction cannot wrap: offset 100, length
  // 50 and position 130 leave 20 bytes.
  if (count > m_offset + m_length - m_position) throw std::logic_error("Attempting to write past end of segment");
  const auto* data = static_cast<const uint8_t*>(bytes);
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, kMaxSegmentWrite);
    m_stream->WriteAt(data + done, static_cast<uint32_t>(n), m_position);
    m_position += n;
    done += n;
  }
  // A zero-length segment completes through a write of zero bytes. If completeSegment throws, both
  // references remain.
  if (isComplete()) {
    m_file->completeSegment(static_cast<uint32_t>(m_index));
    m_complete = 1;
    m_stream.reset();
    m_file.reset();
  }
}
