/*
 * Moves a segment's start forward in split and back in absorb while its end stays fixed, and
 * compares the source file with its recorded state.
 */
#include "vantrel/codec/Segment.h"

#include <cassert>

std::shared_ptr<Segment> Segment::split(uint64_t n) {
  uint32_t a = alignment();
  // With alignment 4, n = 10 becomes 8. Alignment 0 skips this, since the remainder would divide
  // by zero.
  if (a != 0) n -= n % a;
  if (m_length <= n) return nullptr;
  std::shared_ptr<Segment> piece = clone();
  piece->m_length = n;
  m_offset += n;
  m_length -= n;
  return piece;
}

void Segment::absorb(const std::shared_ptr<Segment>& other) {
  assert(other);
  assert(other->type() == type());
  assert(other->m_offset + other->m_length == m_offset);
  m_offset = other->m_offset;
  m_length += other->m_length;
}

bool Segment::hasSourceChanged() const {
  Vantrel::Platform::FileVersion now;
  if (Vantrel::Platform::file_version(m_path, &now) != 0) return true;
  if (now.size != m_fileSize || now.modifiedSeconds != m_modifiedTime) return true;
  return m_sourceVersion && !Vantrel::Platform::same_content(*m_sourceVersion, now);
}
