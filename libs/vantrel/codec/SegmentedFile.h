#pragma once
// A file assembled from segments that stays self-describing: the data fills
// the front of the file [0, D) and a footer behind it records every segment's
// offset, length and completion flag. Segments are written through their own
// SegmentWriter; completing the last one cuts the footer off, leaving exactly
// the data. Reopening an unfinished file reads the footer back and resumes; a
// finished file is recognised by its SHA-1.
//
// Footer at D, native byte order: "VNTRSGM1", the count n (32 bits), per
// segment offset (64), length (64) and flag (8), 7 * n zero bytes, and D
// (64 bits) as the file's last 8 bytes; an unfinished file is D + 24 n + 20
// bytes long.
//
// Reopening never destroys what it cannot recognise: only a file that carries
// a consistent footer (or an empty file) is removed and started afresh when it
// does not match the expected segments; any other file makes the constructor
// throw and stays untouched. A segment's bytes are synced to disk before its
// flag is set.
//
// Thread safety: none; the file and its writers are used by one thread at a
// time. Writers write at explicit offsets and do not share a position.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/io/FileStream.h"

class SegmentWriter;

struct SegmentEntry {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint8_t complete = 0;
  int32_t index = 0;  // the entry's place in the list, set when stored
};

class SegmentedFile : public std::enable_shared_from_this<SegmentedFile> {
 public:
  static constexpr char kMagic[8] = {'V', 'N', 'T', 'R', 'S', 'G', 'M', '1'};

  // Creates the file at `path` when nothing is there, otherwise reopens it:
  // kept as finished when its size is D and its SHA-1 is `expectedSha1`, kept
  // and resumed when its footer matches `entries`, removed and created afresh
  // when it carries a footer that does not match. A resumed file whose every
  // flag is set is cut to D, as completing its last segment would have done.
  // REQUIRES: `entries` tile [0, D) in order (std::logic_error "Invalid
  // segment. Expected offset at <n> but offset was at <m>"); `expectedSha1` is
  // empty (no digest) or 40 hexadecimal digits (std::logic_error "The expected
  // SHA-1 must be 40 hexadecimal digits").
  // Throws std::runtime_error "Not a segmented file, left in place: <path>
  // (<reason>)" for an existing file without a footer (or not a regular file),
  // and the file streams' errors.
  SegmentedFile(const std::string& path, const std::vector<SegmentEntry>& entries, const std::string& expectedSha1);
  // Reopens whatever footer the file has, without expected entries; creates an
  // empty segmented file (no segments) when nothing is there.
  explicit SegmentedFile(const std::string& path);

  // Throws std::logic_error "Attempted to open a segment with an out-of-bounds
  // index", "File is already complete"; std::bad_weak_ptr without a shared owner.
  std::shared_ptr<SegmentWriter> openSegment(uint32_t index);
  // Syncs the data, sets the segment's flag on disk and, once every segment is
  // complete, cuts the file to D. Throws std::logic_error "Attempted to complete
  // a segment with an out-of-bounds index".
  void completeSegment(uint32_t index);
  // True when the file was found finished or every segment is complete.
  bool isComplete() const;
  // Cuts the file to D (drops the footer). Nothing to do for a finished file.
  void truncateToData();

  uint64_t dataSize() const { return m_dataSize; }
  const std::vector<SegmentEntry>& entries() const { return m_entries; }

 private:
  enum class Found { Finished, Resumed, Replace };
  void open(const std::string& path, const std::optional<std::vector<SegmentEntry>>& expected,
            const std::string& expectedSha1);
  Found reopen(const std::string& path, const std::optional<std::vector<SegmentEntry>>& expected,
               const std::string& expectedSha1);
  void create(const std::string& path, const std::vector<SegmentEntry>& entries);

  std::vector<SegmentEntry> m_entries;
  std::shared_ptr<Vantrel::IO::IFileWriteStream> m_stream;  // empty when found finished
  uint64_t m_dataSize = 0;
};
