#pragma once
// A segment is a contiguous byte range of one source file, named by its own
// data ID and encoded on its own: opaque data (DataSegment) or interleaved PCM
// audio with a known sample format (PCMSegment). Segments are created and
// owned through shared pointers of their concrete class.
//
// Thread safety: none; a segment is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/fileidentity/FileIdentity.h"

class Segment {
 public:
  virtual ~Segment() = default;

  virtual int type() const = 0;              // 0 data, 1 PCM
  virtual uint32_t alignment() const = 0;    // pieces are cut on multiples of it
  virtual bool isMergeable() const = 0;      // neighbours of the same type may merge
  virtual std::shared_ptr<Segment> clone() const = 0;
  virtual uint32_t maxSize() const { return kMaxSize; }

  // Cuts off and returns the front piece of n bytes (n rounded down to the
  // alignment), or null when this segment is not longer than that.
  virtual std::shared_ptr<Segment> split(uint64_t n);
  // Extends this segment over `other`, which must end where this one starts
  // and be of the same type (checked by assertion).
  virtual void absorb(const std::shared_ptr<Segment>& other);

  // True when the source's size or modification second differs from the
  // recorded ones, or cannot be read; with a recorded m_sourceVersion, also
  // when the file's version shows other content (an edit within the same
  // second, a replacement by another file; Platform::same_content), not for
  // a change of its mode, owner or links alone. Never throws.
  bool hasSourceChanged() const;

  // The segment data ID, read from the source file on first use.
  // Throws std::runtime_error on read failures ("Failed to read out entire
  // segment while calculating data ID") and std::logic_error for a segment
  // longer than 4,294,967,295 bytes.
  std::string GetDataID();

  static constexpr uint32_t kMaxSize = 5242880;

  std::string m_dataID;
  std::string m_note;  // carried along by clone and by the DataSegment copy; the codec leaves it alone
  std::string m_path;
  uint64_t m_offset = 0;
  uint64_t m_length = 0;
  int32_t m_index = 0;
  uint64_t m_fileSize = 0;
  int64_t m_modifiedTime = 0;
  // The source's full version when it was segmented; empty until indexed.
  std::optional<Vantrel::Platform::FileVersion> m_sourceVersion;

 protected:
  Segment() = default;
  Segment(uint64_t offset, uint64_t length, const std::string& path)
      : m_path(path), m_offset(offset), m_length(length) {}
  Segment(const Segment&) = default;
  Segment& operator=(const Segment&) = default;
};

class DataSegment : public Segment {
 public:
  DataSegment() = default;
  DataSegment(uint64_t offset, uint64_t length, const std::string& path) : Segment(offset, length, path) {}
  // Copies the Segment fields of any segment (a PCM range seen as plain data).
  explicit DataSegment(const Segment& other) : Segment(other) {}

  int type() const override { return 0; }
  uint32_t alignment() const override { return 1; }
  bool isMergeable() const override { return true; }
  std::shared_ptr<Segment> clone() const override { return std::make_shared<DataSegment>(*this); }
};

class PCMSegment : public Segment {
 public:
  PCMSegment() = default;
  PCMSegment(uint64_t offset, uint64_t length, const std::string& path) : Segment(offset, length, path) {}

  int type() const override { return 1; }
  uint32_t alignment() const override { return m_channels * m_sampleAlignment; }
  bool isMergeable() const override { return false; }
  std::shared_ptr<Segment> clone() const override { return std::make_shared<PCMSegment>(*this); }

  uint32_t m_bytesPerSample = 0;
  double m_sampleRate = 0;
  uint32_t m_channels = 0;
  uint32_t m_sampleAlignment = 0;
  bool m_littleEndian = false;
};
