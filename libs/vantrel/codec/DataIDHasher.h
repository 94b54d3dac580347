#pragma once
// The four digests of one data-ID pass: MD5 and SHA-1 of the whole file and
// of the current segment. The caller hands over batches of pieces in file
// order; each digest runs on a thread of its own, so a pass takes about as
// long as its slowest digest instead of the sum of all four. Small files are
// hashed on the calling thread.
//
// Thread safety: one caller thread. The worker threads never let an
// exception escape: a digest failure is rethrown from hash().
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "vantrel/crypto/filters/Digest.h"

class DataIDHasher {
 public:
  struct Piece {
    const uint8_t* data;
    uint32_t length;
    bool endsSegment;  // the last piece of a segment (zero-length segments: one empty piece)
  };
  struct SegmentDigests {
    unsigned char md5[md5_digest::kSize];
    unsigned char sha1[sha1_digest::kSize];
  };

  explicit DataIDHasher(bool parallel);
  ~DataIDHasher();
  DataIDHasher(const DataIDHasher&) = delete;
  DataIDHasher& operator=(const DataIDHasher&) = delete;

  // Feeds one batch to all four digests; returns when all took it. The
  // digests of the segments that ended in it are appended to finished().
  void hash(const std::vector<Piece>& pieces);
  std::vector<SegmentDigests>& finished() { return m_finished; }
  // The whole-file digests; call once after the last batch.
  void finishFile(unsigned char* md5, unsigned char* sha1);

 private:
  static constexpr int kDigests = 4;
  void run(int which);
  void work(int which) noexcept;

  md5_digest m_fileMd5;
  sha1_digest m_fileSha1;
  md5_digest m_segmentMd5;
  sha1_digest m_segmentSha1;
  std::vector<SegmentDigests> m_finished;
  size_t m_firstOfBatch = 0;
  const std::vector<Piece>* m_batch = nullptr;

  // Guards the fields below; nothing else is taken while it is held.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_generation = 0;
  int m_pending = 0;
  bool m_stop = false;
  std::exception_ptr m_failure;
  std::vector<std::thread> m_workers;
};
