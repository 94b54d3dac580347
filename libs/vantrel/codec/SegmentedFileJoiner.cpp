/*
 * Assembles a destination file from segments written in any order and tracks which of them are
 * done. The constructor validates the map, opens the destination and either resumes the stored
 * entries or starts them afresh; handles from segment() then write straight into the destination.
 * A handle that reaches its end reports to segmentWritten, which queues the index until sync has
 * flushed the bytes and set the stored bits. finish comes last: it drops the entries and the
 * destination, after which handles refuse to write.
 */
#include "vantrel/codec/SegmentedFileJoiner.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/fileidentity/FileIdentity.h"

namespace {

// WriteAt takes 32-bit counts.
constexpr std::size_t kMaxJoinedWrite = std::size_t{1} << 30;

uint64_t identityOf(const std::string& path) {
  uint64_t identity = 0;
  if (int error = Vantrel::Platform::file_identity(path, &identity))
    throw std::runtime_error("stat failed for: " + path + ", with:" + std::to_string(error));
  return identity;
}

void writeHeader(DownloadTrackingFile::Header& header, uint64_t total, uint64_t count, uint64_t identity) {
  std::memcpy(header.magic, DownloadTrackingFile::kMagic, sizeof header.magic);
  header.version = DownloadTrackingFile::kVersion;
  header.totalSize = total;
  header.segmentCount = count;
  header.destinationIdentity = identity;
  header.flags = 0;
}

}  // namespace

void SegmentedFileJoiner::validateSegmentMap(const SegmentMap& segments) {
  if (segments.empty()) throw std::logic_error("Must include at least one segment");
  uint64_t expected = 0;
  // Iteration follows the map's keys, but only the offsets are checked: {0, 100} and {100, 50}
  // pass, and a third segment would have to start at 150.
  for (const auto& [key, segment] : segments) {
    if (segment.first != expected)
      throw std::logic_error("Invalid segment. Expected offset at " + std::to_string(expected) +
                             " but offset was at " + std::to_string(segment.first));
    // Tested before adding, since a wrapped sum could make a later offset look right.
    if (segment.second > UINT64_MAX - expected) throw std::logic_error("Invalid segment. The segments end beyond 2^64");
    expected += segment.second;
  }
}

uint64_t SegmentedFileJoiner::totalSize(const SegmentMap& segments) {
  if (segments.empty()) throw std::logic_error("No segments specified.");
  const auto& last = segments.rbegin()->second;
  return last.first + last.second;
}

std::string SegmentedFileJoiner::trackingPathFor(const std::string& destinationPath) {
  return DownloadTrackingFile::pathFor(destinationPath);
}

std::shared_ptr<SegmentedFileJoiner> SegmentedFileJoiner::create(const std::string& destinationPath,
                                                                 const SegmentMap& segments) {
  return std::make_shared<SegmentedFileJoiner>(destinationPath, segments);
}

SegmentedFileJoiner::SegmentedFileJoiner(const std::string& destinationPath, const SegmentMap& segments)
    : m_destinationPath(destinationPath) {
  validateSegmentMap(segments);
  const uint64_t total = totalSize(segments);
  const uint64_t count = segments.size();
  m_destination = Vantrel::IO::CreateFileWriteStream(destinationPath);
  // Measured before the truncation below, because the old size also tells the tracking file
  // whether the destination already had its final length.
  const bool sizeMatched = m_destination->Size() == total;
  const uint64_t identity = identityOf(destinationPath);

  // A single segment is tracked in memory only, so an interrupted one starts again from its first
  // byte.
  if (count == 1) {
    m_header = &m_ownHeader;
    m_entries = &m_ownEntry;
    writeHeader(m_ownHeader, total, 1, identity);
    startEntries(segments, identity);
  } else {
    m_mapping = std::make_unique<DownloadTrackingFile>(destinationPath, count, sizeMatched);
    m_trackingPath = m_mapping->path();
    m_mapped = true;
    m_header = m_mapping->header();
    m_entries = m_mapping->entries();
    startEntries(segments, identity);
  }
  m_written.assign(count, false);
  // Only once no stale complete bit can survive a crash may the old content go.
  if (!sizeMatched) m_destination->Truncate(total);
}

void SegmentedFileJoiner::startEntries(const SegmentMap& segments, uint64_t identity) {
  DownloadTrackingFile::Header& h = *m_header;
  const uint64_t count = segments.size();
  const bool headerMatches = std::memcmp(h.magic, DownloadTrackingFile::kMagic, sizeof h.magic) == 0 &&
                             h.version == DownloadTrackingFile::kVersion &&
                             (h.flags & DownloadTrackingFile::kInitialised) != 0 && h.segmentCount == count &&
                             h.totalSize == totalSize(segments) && h.destinationIdentity == identity;
  if (headerMatches && m_mapped && m_mapping->kept()) {
    uint64_t i = 0;
    bool offsetsMatch = true;
    // Offsets are enough: the segments tile and the total already matched, so offsets 0 and 100
    // with total 150 fix the lengths at 100 and 50.
    for (const auto& [key, segment] : segments) offsetsMatch = offsetsMatch && m_entries[i++].offset == segment.first;
    if (offsetsMatch) return;  // resume
  }
  if (!headerMatches) writeHeader(h, totalSize(segments), count, identity);
  // headerMatches requires this bit, so entries left half rewritten are not resumed.
  h.flags &= ~DownloadTrackingFile::kInitialised;
  uint64_t i = 0;
  for (const auto& [key, segment] : segments) m_entries[i++] = {segment.first, 0};
  h.flags |= DownloadTrackingFile::kInitialised;
  if (m_mapped) m_mapping->flush();
}

SegmentedFileJoiner::~SegmentedFileJoiner() {
  // What was written is kept for the next joiner; a failing sync only means
  // those segments are written again.
  try {
    sync();
  } catch (const std::exception&) {
  }
}

void SegmentedFileJoiner::startWriteBack(uint64_t offset, uint64_t length) noexcept {
  // Asynchronous; durability still comes only from Sync.
  if (m_destination) m_destination->StartWriteBack(offset, length);
}

void SegmentedFileJoiner::segmentWritten(uint32_t index, uint64_t length) {
  // A second handle may write the same segment again; its index is queued once, though its bytes
  // still count towards the batch.
  if (!m_written[index]) {
    m_written[index] = true;
    m_unsynced.push_back(index);
  }
  m_unsyncedBytes += length;
  // With 20 MiB segments the fourth brings the sum to 80 MiB, past the 64 MiB batch, and triggers
  // the sync.
  if (m_unsyncedBytes >= kSyncBatch) sync();
}

void SegmentedFileJoiner::sync() {
  if (m_unsynced.empty() || !m_destination || m_entries == nullptr) return;
  // The bits may reach the disk at any time after the stores: the bytes first.
  m_destination->Sync();
  // If Sync throws, this is not reached and the queue stays, so the next call tries again.
  for (uint32_t index : m_unsynced) m_entries[index].state |= DownloadTrackingFile::kComplete;
  m_unsynced.clear();
  m_unsyncedBytes = 0;
}

std::shared_ptr<SegmentedFileJoiner::Segment> SegmentedFileJoiner::segment(uint32_t index) {
  auto self = shared_from_this();
  if (m_header == nullptr || index >= m_header->segmentCount)
    throw std::logic_error("Attempted to open a segment with an out-of-bounds index");
  return std::make_shared<Segment>(self, index);
}

bool SegmentedFileJoiner::isSegmentComplete(uint32_t index) const {
  if (m_header == nullptr) return true;  // finished
  if (index >= m_header->segmentCount) throw std::logic_error("Attempted to open a segment with an out-of-bounds index");
  // m_written answers for segments whose bit still waits for a sync, the entry for those done by
  // an earlier joiner.
  return m_written[index] || (m_entries[index].state & DownloadTrackingFile::kComplete) != 0;
}

bool SegmentedFileJoiner::isComplete() const {
  if (m_header == nullptr) return true;
  for (uint32_t i = 0; i < m_header->segmentCount; ++i)
    if (!isSegmentComplete(i)) return false;
  return true;
}

void SegmentedFileJoiner::finish() {
  if (!isComplete()) throw std::logic_error("The file download is not complete yet!");
  // The tracking file may go only once every byte is on disk.
  if (m_destination) m_destination->Sync();
  m_unsynced.clear();
  // These point into the mapping when there is one, so they are cleared before it goes. Null also
  // marks the joiner as finished for the other methods.
  m_header = nullptr;
  m_entries = nullptr;
  if (m_mapping) m_mapping->remove();
  m_mapping.reset();
  m_destination.reset();
}

SegmentedFileJoiner::Segment::Segment(const std::shared_ptr<SegmentedFileJoiner>& joiner, uint32_t index)
    : m_joiner(joiner), m_index(index) {
  const DownloadTrackingFile::Header& h = *joiner->m_header;
  m_offset = joiner->m_entries[index].offset;
  // Entries store no length, so it is the gap to the next offset or, for the last segment, to the
  // total: offset 100 and total 150 give 50.
  const uint64_t end = index + 1 < h.segmentCount ? joiner->m_entries[index + 1].offset : h.totalSize;
  m_length = end - m_offset;
}

uint64_t SegmentedFileJoiner::Segment::write(const void* bytes, std::size_t count) {
  auto joiner = m_joiner.lock();
  if (!joiner || !joiner->m_destination || joiner->m_entries == nullptr)
    throw std::logic_error("The file of this segment is no longer open");
  if (count > m_length - m_position) throw std::logic_error("Attempting to write past end of segment");
  const auto* data = static_cast<const uint8_t*>(bytes);
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, kMaxJoinedWrite);
    joiner->m_destination->WriteAt(data + done, static_cast<uint32_t>(n), m_offset + m_position);
    // Advanced per piece, so after a failed WriteAt the position stands behind the last piece that
    // succeeded.
    m_position += n;
    done += n;
  }
  // Of two 1.5 MiB writes the first starts nothing and the second starts all 3 MiB; the segment's
  // end starts whatever remains.
  if (m_position - m_writeBackFrom >= kWriteBackChunk || m_position == m_length) {
    joiner->startWriteBack(m_offset + m_writeBackFrom, m_position - m_writeBackFrom);
    m_writeBackFrom = m_position;
  }
  // A handle begins at zero, so it must write the whole segment itself to complete it; a
  // zero-length segment needs a write of zero bytes.
  if (m_position == m_length) joiner->segmentWritten(m_index, m_length);
  return m_position;
}

uint64_t SegmentedFileJoiner::Segment::tell() const {
  auto joiner = m_joiner.lock();
  if (!joiner || !joiner->m_destination) return 0;
  return m_position;
}
