#pragma once
// Encodes one segment of a source file into one encoded segment held in
// memory (layout in EncodedSegmentHeader.h): the segment's bytes are read
// from the source in steps of 32,768 bytes and pushed through a compression
// filter (FLAC for a PCM segment, zip for data) and AES-256-CBC into the
// output buffer. A PCM segment whose FLAC encoding fails is encoded again as
// data with zip. Each run happens on a thread of its own, optionally at low
// CPU and I/O priority, and ends with one call of the completion callback.
//
// The source must still be the file that was segmented: a segment whose
// source has changed (Segment::hasSourceChanged, before or after its bytes
// are read), or whose bytes end early, fails, so edited bytes are never
// encoded under the segment's old data ID.
//
// Threads: the owner constructs, starts, reads results and destroys; the
// encoder thread runs the chain, the progress and completion callbacks. No
// exception leaves the encoder thread. The lock guards the output, the
// payload count, the segment and the outcome fields, so the owner may read
// them at any time; the callbacks never run under it.
// REQUIRES: the callbacks and the zip-only switch are set before start().
// The encoder may be destroyed from inside its own completion callback.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "vantrel/codec/FilterChain.h"
#include "vantrel/codec/Segment.h"

namespace Vantrel::IO {
class IFileReadStream;
}

struct EncoderParameters {
  // AES-256 key (32 bytes) and CBC initialisation vector (16 bytes), checked
  // when the chain is built. The encoded segment stores neither: the reader
  // is given them. Every segment needs an IV of its own: under one key, two
  // segments encrypted with the same IV show equal ciphertext blocks for as
  // long as their compressed bytes are equal, which leaks shared content.
  std::vector<uint8_t> key;
  std::vector<uint8_t> iv;
  // Run the encoder thread at low CPU and low I/O priority.
  bool background = false;
};

// The identity every callback receives.
struct SegmentKey {
  std::string m_path;
  int32_t m_index = 0;
};

// Raised inside a run that was cancelled; deliberately not a std::exception.
class EncoderCancelledException {};

class Encoder {
 public:
  // (key, success, milliseconds of the successful run, else 0)
  using CompletionCallback = std::function<void(const SegmentKey&, const bool&, const int&)>;
  // (key, bytes read in this step)
  using ProgressCallback = std::function<void(const SegmentKey&, const uint64_t&)>;

  static constexpr uint32_t kReadStep = 32768;
  static constexpr const char* kLogCategory = "M.Encoder";

  Encoder(const EncoderParameters& parameters, std::shared_ptr<Segment> segment);
  // Waits up to 500 ms for a running encode to end, then cancels it (the run
  // stops after its current read step) and waits for the thread to end.
  // Destroyed from its completion callback, it hands its thread to the
  // process's thread joiner (vantrel/utility/osx/ThreadJoiner.h) instead,
  // whose exit wait holds the process's exit until the thread has ended.
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Stores the callback and starts the encoder thread. Throws std::system_error
  // when no thread can be created, std::runtime_error when libcrypto cannot be
  // initialised, std::logic_error "Encoder already started" on a second call.
  void start(CompletionCallback completion);

  void setProgressCallback(ProgressCallback progress);
  // Compress a PCM segment with zip instead of FLAC.
  void setZipOnly(bool zipOnly);

  // The encoded segment: header, filter headers and the payload so far.
  std::vector<uint8_t> output() const EXCLUDES(m_lock);
  bool done() const EXCLUDES(m_lock);
  bool failed() const EXCLUDES(m_lock);
  // The last error's text, "Cancelled", or empty.
  std::string errorMessage() const EXCLUDES(m_lock);
  // The segment being encoded: after a FLAC fallback a DataSegment copy.
  std::shared_ptr<Segment> segment() const EXCLUDES(m_lock);

  // Drops the chain and the output and clears every outcome for a new run.
  // Used by the run before a fallback. REQUIRES: no run in progress, or the
  // call comes from the run itself.
  void reset() EXCLUDES(m_lock);
  // Writes the current payload count into the encoded-length field.
  void patchEncodedLength() EXCLUDES(m_lock);

 private:
  class Sink;

  void run() noexcept;
  void encode();
  void buildChain();
  void writeHeader();
  void fail(const std::string& message, bool cancelled);
  SegmentKey currentKey() const;
  void patchEncodedLengthLocked() REQUIRES(m_lock);

  // A leaf: nothing else is locked while it is held, and no callback runs under it.
  mutable Vantrel::Mutex m_lock;
  std::condition_variable m_threadFinishedCondition;  // with m_lock
  std::shared_ptr<ByteChain> m_chain;  // encoder thread only
  ChainFailureSlot m_chainFailure;  // encoder thread only: first failure inside the chain
  std::deque<std::vector<uint8_t>> m_queuedHeaders;  // encoder thread only
  std::vector<uint8_t> m_output GUARDED_BY(m_lock);
  int64_t m_startTime GUARDED_BY(m_lock) = 0;
  int64_t m_endTime GUARDED_BY(m_lock) = 0;
  bool m_done GUARDED_BY(m_lock) = false;
  std::vector<uint8_t> m_key;
  std::vector<uint8_t> m_iv;
  bool m_background = false;
  std::shared_ptr<Segment> m_segment GUARDED_BY(m_lock);
  std::shared_ptr<Vantrel::IO::IFileReadStream> m_source;  // encoder thread only
  bool m_zipOnly = false;  // set by the owner before start(), cleared by reset() on the encoder thread
  std::thread m_thread;
  uint64_t m_encodedLengthPosition GUARDED_BY(m_lock) = 0;
  uint64_t m_payloadCount GUARDED_BY(m_lock) = 0;
  bool m_failed GUARDED_BY(m_lock) = false;
  std::string m_errorMessage GUARDED_BY(m_lock);
  bool m_threadFinished GUARDED_BY(m_lock) = false;
  CompletionCallback m_completion;
  ProgressCallback m_progress;
  std::atomic<bool> m_cancelRequested{false};
};
