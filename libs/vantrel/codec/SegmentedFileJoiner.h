#pragma once
// Rebuilds a destination file from segments that arrive separately and in any
// order. The destination is sized to its final length up front; each segment
// is written in place through its own SegmentedFileJoiner::Segment handle.
// Which segments are complete is kept in a DownloadTrackingFile, so a later
// joiner for the same destination resumes where an interrupted one stopped;
// `finish` removes the tracking file once every segment is complete. A single
// segment needs no tracking file.
//
// Durability: a complete bit is set in the tracking file only after the
// segment's bytes are synced to disk, so a bit never stands for data a crash
// could lose. Syncs are batched: a segment whose last byte is written counts
// as complete at once (isSegmentComplete, finish), and its bit follows with the
// next sync, made once kSyncBatch bytes of segments await one, by `sync`, by
// `finish` (before the tracking file goes) and by the destructor. A crash
// therefore costs at most the last batch, which is written again. Write-back
// of each kWriteBackChunk written is started at once (where the system allows
// it), so a sync mostly finds its bytes already on their way to the disk. The
// hint sets no bit: a crash may find more data on disk, never a bit ahead of it. The tracking
// file is tied to one incarnation of the destination (device, inode and birth
// time); a destination deleted and created again starts afresh.
//
// Thread safety: none. The joiner and its handles are used by one thread at a
// time. Each handle keeps its own position and writes at explicit offsets, so
// handles may be created, used and destroyed in any order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/codec/DownloadTrackingFile.h"
#include "vantrel/io/FileStream.h"

class SegmentedFileJoiner : public std::enable_shared_from_this<SegmentedFileJoiner> {
 public:
  // Segment number i is the i-th entry in key order: {byte offset, byte length}.
  using SegmentMap = std::map<uint64_t, std::pair<uint64_t, uint64_t>>;

  // The write handle of one segment. Holds only a weak reference to its joiner.
  class Segment {
   public:
    Segment(const std::shared_ptr<SegmentedFileJoiner>& joiner, uint32_t index);

    // Writes `count` bytes at the handle's position and returns the position
    // within the segment afterwards. The write that ends exactly at the
    // segment's end syncs the destination and marks the segment complete.
    // Throws std::logic_error "Attempting to write past end of segment"
    // (nothing written) and "The file of this segment is no longer open" when
    // the joiner is gone or finished; the file stream's std::runtime_error.
    uint64_t write(const void* bytes, std::size_t count);
    // The position within the segment; 0 when the joiner or its destination is gone.
    uint64_t tell() const;
    uint64_t length() const { return m_length; }

   private:
    std::weak_ptr<SegmentedFileJoiner> m_joiner;
    uint32_t m_index;
    uint64_t m_offset;
    uint64_t m_length;
    uint64_t m_position = 0;  // within the segment
    uint64_t m_writeBackFrom = 0;  // within the segment: where write-back was not started yet
  };

  // Checks the map, opens and sizes the destination and opens, resumes or
  // starts the tracking file (see the header comment).
  // Throws std::logic_error "Must include at least one segment" and "Invalid
  // segment. Expected offset at <n> but offset was at <m>"; the file streams'
  // and the tracking file's std::runtime_error.
  SegmentedFileJoiner(const std::string& destinationPath, const SegmentMap& segments);
  ~SegmentedFileJoiner();
  SegmentedFileJoiner(const SegmentedFileJoiner&) = delete;
  SegmentedFileJoiner& operator=(const SegmentedFileJoiner&) = delete;

  static std::shared_ptr<SegmentedFileJoiner> create(const std::string& destinationPath, const SegmentMap& segments);

  // A new handle for segment `index`, positioned at its start.
  // Throws std::bad_weak_ptr when no shared pointer owns the joiner and
  // std::logic_error "Attempted to open a segment with an out-of-bounds index".
  std::shared_ptr<Segment> segment(uint32_t index);

  // Completeness as writes have made it (synced or not).
  bool isComplete() const;
  bool isSegmentComplete(uint32_t index) const;

  // Syncs the destination and sets the complete bits of every segment written
  // since the last sync. Throws the file stream's std::runtime_error.
  void sync();

  // Bytes of completed segments that trigger a sync.
  static constexpr uint64_t kSyncBatch = 64 * 1024 * 1024;
  // Bytes written through one handle after which their write-back is started.
  static constexpr uint64_t kWriteBackChunk = 2 * 1024 * 1024;

  // Syncs the destination, removes the tracking file and closes the
  // destination. Throws std::logic_error "The file download is not complete
  // yet!" (nothing changes) when a segment is missing.
  void finish();

  // The tracking file of `destinationPath` (whether or not it exists).
  static std::string trackingPathFor(const std::string& destinationPath);

  static void validateSegmentMap(const SegmentMap& segments);
  static uint64_t totalSize(const SegmentMap& segments);

 private:
  friend class Segment;

  void startEntries(const SegmentMap& segments, uint64_t identity);
  void segmentWritten(uint32_t index, uint64_t length);
  void startWriteBack(uint64_t offset, uint64_t length) noexcept;

  std::shared_ptr<Vantrel::IO::IFileWriteStream> m_destination;
  std::string m_destinationPath;
  std::unique_ptr<DownloadTrackingFile> m_mapping;
  std::string m_trackingPath;
  bool m_mapped = false;
  // Single segment: header and entry in memory.
  DownloadTrackingFile::Header m_ownHeader{};
  DownloadTrackingFile::Entry m_ownEntry{};
  DownloadTrackingFile::Header* m_header = nullptr;
  DownloadTrackingFile::Entry* m_entries = nullptr;
  // Segments written completely whose bits wait for the next sync.
  std::vector<uint32_t> m_unsynced;
  std::vector<bool> m_written;
  uint64_t m_unsyncedBytes = 0;
};
