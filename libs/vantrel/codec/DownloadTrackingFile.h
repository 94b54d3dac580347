#pragma once
// The tracking file of a segmented download: which segments of a destination
// file are already on disk. 56 header bytes, then 16 bytes per segment, all
// integers unsigned 64-bit in native byte order, kept memory-mapped so that
// marking a segment complete is one store.
//
// The file lives in a folder of the current user only ("vantrel-<uid>", mode
// 0700, inside the temporary folder named by TMPDIR, TMP, TEMP or TEMPDIR, else
// "/tmp") and is named by the SHA-1 of the destination path in hex plus
// ".dtrack.vantrel". The folder and the file are opened without following
// symbolic links and must belong to the user, so another user can neither
// plant complete bits nor make us write through a link.
//
// Not thread-safe: owned and used by one SegmentedFileJoiner.
#include <cstddef>
#include <cstdint>
#include <string>

class DownloadTrackingFile {
 public:
  struct Header {
    uint8_t magic[16];
    uint64_t version;
    uint64_t totalSize;
    uint64_t segmentCount;
    uint64_t destinationIdentity;
    uint64_t flags;  // kInitialised: the entries are valid
  };
  struct Entry {
    uint64_t offset;
    uint64_t state;  // kComplete: the segment's bytes are on disk
  };
  static_assert(sizeof(Header) == 56 && sizeof(Entry) == 16, "the tracking file layout is fixed");

  static constexpr uint8_t kMagic[16] = {0xa7, 0xae, 0x2b, 0xe7, 0xf9, 0xea, 0x81, 0x46,
                                         0xaf, 0x10, 0xb3, 0xf4, 0xde, 0x93, 0x60, 0x74};
  static constexpr uint64_t kVersion = 2;
  static constexpr uint64_t kInitialised = 1;
  static constexpr uint64_t kComplete = 1;

  static constexpr uint64_t fileSize(uint64_t segmentCount) { return sizeof(Header) + sizeof(Entry) * segmentCount; }

  // The user's tracking folder, created when missing. Throws std::runtime_error
  // when the temporary folder is not a folder, or when the tracking folder is
  // not a folder of this user closed to everybody else.
  static std::string folder();
  // Where the tracking file of `destination` lives (see above).
  static std::string pathFor(const std::string& destination);

  // Opens, creating it with mode 0600 when missing, the tracking file of
  // `destination` for `segmentCount` segments and maps it read-write. Content
  // is kept only when `mayKeep` and the file already had the exact size;
  // otherwise the file is zero-filled to that size (kept() tells which).
  // Throws std::runtime_error for an unsafe folder or file, failed calls, and
  // "Unable to open tracking file" when it cannot be mapped.
  DownloadTrackingFile(const std::string& destination, uint64_t segmentCount, bool mayKeep);
  // Unmaps and closes; the file stays.
  ~DownloadTrackingFile();
  DownloadTrackingFile(const DownloadTrackingFile&) = delete;
  DownloadTrackingFile& operator=(const DownloadTrackingFile&) = delete;

  Header* header() { return static_cast<Header*>(m_map); }
  Entry* entries() { return reinterpret_cast<Entry*>(static_cast<uint8_t*>(m_map) + sizeof(Header)); }
  bool kept() const { return m_kept; }
  const std::string& path() const { return m_path; }

  // Writes the mapping back and waits for it to reach the disk.
  void flush();
  // Unmaps and deletes the file. Throws std::runtime_error when it cannot be removed.
  void remove();

 private:
  void unmap() noexcept;

  std::string m_path;
  std::string m_name;
  int m_folder = -1;
  int m_fd = -1;
  void* m_map = nullptr;
  std::size_t m_length = 0;
  bool m_kept = false;
};
