#pragma once
// The write handle of one segment of a SegmentedFile. It writes at its own
// position with explicit offsets, and keeps the file alive until its segment
// completes; then it lets go of the file and its stream.
//
// Thread safety: none; used by one thread at a time together with its file.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vantrel/codec/SegmentedFile.h"

class SegmentWriter {
 public:
  SegmentWriter(const SegmentEntry& entry, std::shared_ptr<Vantrel::IO::IFileWriteStream> stream,
                std::shared_ptr<SegmentedFile> file);

  // Writes at the position and advances it; the write that reaches the
  // segment's end completes the segment in the file. Throws std::logic_error
  // "Attempting to write to an already complete segment", "Attempting to write
  // past end of segment" (nothing written); the file stream's errors.
  void write(const void* bytes, std::size_t count);
  bool isComplete() const { return m_position - m_offset == m_length; }
  // Back to the segment's start.
  void reset() { m_position = m_offset; }
  uint64_t position() const { return m_position; }

 private:
  uint64_t m_position;
  uint64_t m_offset;
  uint64_t m_length;
  uint8_t m_complete;
  int32_t m_index;
  std::shared_ptr<Vantrel::IO::IFileWriteStream> m_stream;
  std::shared_ptr<SegmentedFile> m_file;
};
