#pragma once
// The four digests of one data-ID pass: MD5 and SHA-1 of the whole file and
// of each segment. The caller reads the file into batches of pieces, in file
// order, and hands each batch over; three worker threads (file MD5, segment
// MD5, both SHA-1s) hash it while the caller reads the next one, so a pass
// takes about as long as its slowest digest. Without `parallel` everything
// runs on the calling thread.
//
// Thread safety: one caller thread. The workers never let an exception
// escape: a digest failure is rethrown from the next submit() or finish().
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "base/Mutex.h"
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

  // Throws std::system_error when a worker thread cannot be created; the
  // workers already started have then ended.
  DataIDHasher(size_t segmentCount, bool parallel);
  // Waits for the batch in flight (at most one batch of hashing), then stops.
  ~DataIDHasher();
  DataIDHasher(const DataIDHasher&) = delete;
  DataIDHasher& operator=(const DataIDHasher&) = delete;

  // Hands over a batch and returns once the batch before it is hashed, so its
  // bytes may be reused. The bytes of this batch must stay untouched until
  // the next submit() or finish() returns.
  // REQUIRES: no more segment ends in all batches than segmentCount.
  void submit(std::vector<Piece> pieces);
  // Waits for every batch, then writes the whole-file digests.
  void finish(unsigned char* md5, unsigned char* sha1);

  // Segments [0, completed()) have their digests; valid after submit() or
  // finish() returned.
  size_t completed() const { return m_completed; }
  const SegmentDigests& segment(size_t index) const { return m_segments[index]; }

 private:
  static constexpr int kWorkers = 3;
  void hashBatch(int worker, const std::vector<Piece>& pieces);
  void work(int worker) noexcept;
  void waitForBatch();
  // Waits for the batch in flight, then ends and joins every worker.
  void stop();

  md5_digest m_fileMd5;
  sha1_digest m_fileSha1;
  md5_digest m_segmentMd5;
  sha1_digest m_segmentSha1;
  size_t m_md5Segment = 0;   // next segment ordinal of each segment digest
  size_t m_sha1Segment = 0;
  std::vector<SegmentDigests> m_segments;
  size_t m_completed = 0;        // caller thread only
  size_t m_endsInFlight = 0;     // caller thread only

  // Guards the fields below. Lock order: only this one.
  Vantrel::Mutex m_mutex;
  std::condition_variable m_changed;  // with m_mutex
  // The batch in flight: written under the lock while no worker hashes
  // (m_pending is 0), read by the workers without it while they do.
  std::vector<Piece> m_batch;
  uint64_t m_generation GUARDED_BY(m_mutex) = 0;  // bumped per batch handed to the workers
  int m_pending GUARDED_BY(m_mutex) = 0;          // workers still hashing the batch in flight
  bool m_stop GUARDED_BY(m_mutex) = false;
  std::exception_ptr m_failure GUARDED_BY(m_mutex);
  std::vector<std::thread> m_workers;  // caller thread only
};
