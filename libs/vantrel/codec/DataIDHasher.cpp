#include "vantrel/codec/DataIDHasher.h"

DataIDHasher::DataIDHasher(bool parallel) {
  if (!parallel) return;
  // The calling thread takes digest 0; one worker each for the others.
  for (int which = 1; which < kDigests; ++which) m_workers.emplace_back([this, which] { work(which); });
}

DataIDHasher::~DataIDHasher() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  for (auto& worker : m_workers) worker.join();
}

void DataIDHasher::run(int which) {
  size_t segment = m_firstOfBatch;
  for (const Piece& piece : *m_batch) {
    switch (which) {
      case 0: m_fileMd5.update(piece.data, piece.length); break;
      case 1: m_fileSha1.update(piece.data, piece.length); break;
      case 2:
        m_segmentMd5.update(piece.data, piece.length);
        if (piece.endsSegment) {
          m_segmentMd5.final(m_finished[segment].md5);
          m_segmentMd5 = md5_digest();
        }
        break;
      default:
        m_segmentSha1.update(piece.data, piece.length);
        if (piece.endsSegment) {
          m_segmentSha1.final(m_finished[segment].sha1);
          m_segmentSha1 = sha1_digest();
        }
        break;
    }
    if (piece.endsSegment) ++segment;
  }
}

void DataIDHasher::work(int which) noexcept {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [&] { return m_stop || m_generation != seen; });
      if (m_stop) return;
      seen = m_generation;
    }
    std::exception_ptr failure;
    try {
      run(which);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (failure && !m_failure) m_failure = failure;
    if (--m_pending == 0) m_changed.notify_all();
  }
}

void DataIDHasher::hash(const std::vector<Piece>& pieces) {
  m_firstOfBatch = m_finished.size();
  size_t ends = 0;
  for (const Piece& piece : pieces) ends += piece.endsSegment;
  m_finished.resize(m_firstOfBatch + ends);
  m_batch = &pieces;
  if (m_workers.empty()) {
    for (int which = 0; which < kDigests; ++which) run(which);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = kDigests - 1;
    ++m_generation;
  }
  m_changed.notify_all();
  std::exception_ptr own;
  try {
    run(0);
  } catch (...) {
    own = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return m_pending == 0; });
  if (own) std::rethrow_exception(own);
  if (m_failure) std::rethrow_exception(m_failure);
}

void DataIDHasher::finishFile(unsigned char* md5, unsigned char* sha1) {
  m_fileMd5.final(md5);
  m_fileSha1.final(sha1);
}
