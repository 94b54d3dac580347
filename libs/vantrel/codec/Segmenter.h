#pragma once
// Cuts one file into the list of segments that the codec encodes one by one,
// and computes the data IDs of the file ("2_...") and of each segment
// ("3_..."). Audio containers it recognises anywhere in the file (RIFF/WAVE,
// AIFF/AIFC, CAF, AU) give PCMSegments for their samples; everything else is
// data. The list is then normalised: neighbouring data merged, every segment
// cut to at most 5,242,880 bytes on its alignment, every segment numbered.
// Segment boundaries and IDs are shared with other clients: they are a format.
//
// Malformed containers never fail construction: the container and the rest
// of the file become data.
//
// Thread safety: none; one thread at a time. The progress record's shared
// count is the only state touched atomically.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/codec/Segment.h"

namespace Vantrel::IO {
class IFileReadStream;
}

// Filled by calculateDataIDs: every block read adds its size to both counts.
struct DataIDProgress {
  uint64_t bytes = 0;
  std::atomic<uint64_t>* shared = nullptr;
};

class Segmenter {
 public:
  using SegmentList = std::vector<std::shared_ptr<Segment>>;

  // Reads the file's containers and builds the list; the file is closed again
  // when the constructor returns. Throws the stream's open failure
  // (std::runtime_error "open failed for: ...").
  Segmenter(const std::string& path, bool lowIOPriority);

  const SegmentList& segments() const { return m_segments; }
  SegmentList::const_iterator begin() const { return m_segments.begin(); }
  SegmentList::const_iterator end() const { return m_segments.end(); }
  size_t segmentCount() const { return m_segments.size(); }

  // One pass over the file that sets every segment's data ID and the file's.
  // Throws std::runtime_error on read failures and when the file is not the
  // one that was segmented (its version changed: size, modification or status
  // change time to the nanosecond, or inode; before or during the pass); then
  // no ID of this pass stays set.
  void calculateDataIDs(DataIDProgress* progress);

  // Throws std::logic_error "The segmenter's file data ID hasn't been
  // calculated" before a successful calculateDataIDs.
  std::string fileDataID() const;

  // One line "[start, end]" per segment on standard output.
  void printSegments() const;

  // "<prefix><md5 hex>_<sha1 hex>_<length in lower-case hex>".
  static std::string formatDataID(const char* prefix, const unsigned char* md5, const unsigned char* sha1,
                                  uint64_t length);

 private:
  void sniff();
  bool sniffContainer(uint64_t& position);
  void validate() const;
  void merge();
  void cut();
  void number();
  std::optional<Vantrel::Platform::FileVersion> currentVersion() const;
  // The file at m_path may still hold the content that was segmented
  // (Platform::same_content).
  bool isUnchanged() const;

  std::string m_path;
  std::shared_ptr<Vantrel::IO::IFileReadStream> m_stream;
  uint64_t m_fileSize = 0;
  int64_t m_modifiedTime = 0;
  std::optional<Vantrel::Platform::FileVersion> m_sourceVersion;
  SegmentList m_segments;
  bool m_lowIOPriority = false;
  std::string m_fileDataID;
};
