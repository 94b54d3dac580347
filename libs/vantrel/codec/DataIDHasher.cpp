/*
 * Computes MD5 and SHA-1 over a whole file and over each of its segments as batches of pieces
 * arrive. The digests are divided among the workers, or computed in turn on the caller's thread
 * when there are none. One batch is in flight at a time: submit publishes it by raising
 * m_generation, each worker lowers m_pending when done, and finish waits for the last batch before
 * it writes the file digests.
 */
#include "vantrel/codec/DataIDHasher.h"

DataIDHasher::DataIDHasher(size_t segmentCount, bool parallel) : m_segments(segmentCount) {
  if (!parallel) return;
  m_workers.reserve(kWorkers);
  try {
    for (int worker = 0; worker < kWorkers; ++worker) m_workers.emplace_back([this, worker] { work(worker); });
  } catch (...) {
    // A thread that could not be created: the ones already running must end
    // before their vector goes, or their destructors would terminate.
    stop();
    throw;
  }
}

DataIDHasher::~DataIDHasher() { stop(); }

void DataIDHasher::stop() {
  Vantrel::MutexLock lock(m_mutex);
  while (m_pending != 0) m_changed.wait(lock.native());
  // Set only once no batch is pending, because work() tests m_stop first and would drop a
  // published batch.
  m_stop = true;
  lock.unlock();
  m_changed.notify_all();
  for (auto& worker : m_workers) worker.join();
  m_workers.clear();
}

void DataIDHasher::hashBatch(int worker, const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    switch (worker) {
      case 0:
        m_fileMd5.update(piece.data, piece.length);
        break;
      case 1:
        m_segmentMd5.update(piece.data, piece.length);
        if (piece.endsSegment) {
          // Each worker has its own digests and segment index, so hashing needs no lock. Pieces
          // must not end more segments than the constructor was given.
          m_segmentMd5.final(m_segments[m_md5Segment++].md5);
          m_segmentMd5 = md5_digest();
        }
        break;
      default:
        m_fileSha1.update(piece.data, piece.length);
        m_segmentSha1.update(piece.data, piece.length);
        if (piece.endsSegment) {
          m_segmentSha1.final(m_segments[m_sha1Segment++].sha1);
          m_segmentSha1 = sha1_digest();
        }
        break;
    }
  }
}

void DataIDHasher::work(int worker) noexcept {
  uint64_t seen = 0;
  for (;;) {
    {
      Vantrel::MutexLock lock(m_mutex);
      while (!m_stop && m_generation == seen) m_changed.wait(lock.native());
      if (m_stop) return;
      // Remembering the generation stops a worker from hashing the same batch twice.
      seen = m_generation;
    }
    // m_batch is not written while m_pending is above 0.
    std::exception_ptr failure;
    try {
      hashBatch(worker, m_batch);
    } catch (...) {
      // An exception leaving this noexcept function would terminate the process; kept here, it
      // still lets m_pending fall, so waitForBatch can wake and rethrow it.
      failure = std::current_exception();
    }
    Vantrel::MutexLock lock(m_mutex);
    if (failure && !m_failure) m_failure = failure;
    if (--m_pending == 0) m_changed.notify_all();
  }
}

void DataIDHasher::waitForBatch() {
  Vantrel::MutexLock lock(m_mutex);
  while (m_pending != 0) m_changed.wait(lock.native());
  m_completed += m_endsInFlight;
  m_endsInFlight = 0;
  // m_failure is not cleared, so later waits throw it again.
  if (m_failure) std::rethrow_exception(m_failure);
}

void DataIDHasher::submit(std::vector<Piece> pieces) {
  size_t ends = 0;
  for (const Piece& piece : pieces) ends += piece.endsSegment;
  if (m_workers.empty()) {
    for (int worker = 0; worker < kWorkers; ++worker) hashBatch(worker, pieces);
    m_completed += ends;
    return;
  }
  // The workers read m_batch without the lock, so the previous batch must be finished before it is
  // replaced.
  waitForBatch();
  {
    Vantrel::MutexLock lock(m_mutex);
    m_batch = std::move(pieces);
    m_endsInFlight = ends;
    m_pending = kWorkers;
    ++m_generation;
  }
  m_changed.notify_all();
}

void DataIDHasher::finish(unsigned char* md5, unsigned char* sha1) {
  if (!m_workers.empty()) waitForBatch();
  m_fileMd5.final(md5);
  m_fileSha1.final(sha1);
}
