#pragma once
// Decodes one encoded segment (layout in EncodedSegmentHeader.h) back into
// the segment's bytes. The owner feeds the encoded bytes in chunks of any
// size as they arrive; the decoder's own thread parses the segment header and
// the filter headers, builds the decode chain they describe (AES-256-CBC
// decryption, then zlib inflation or FLAC decoding), pushes the payload
// through it and hands every decoded chunk, in order, to the data callback.
//
// The input is exactly one encoded segment: bytes after the payload (the
// header's encoded length) are dropped. Decoding succeeds when the payload is
// complete and decodes to exactly the header's source length; output beyond
// that length is never delivered. Failures: a malformed header, a source
// length above the largest segment a segmenter makes (Segment::kMaxSize), a
// filter error, more or fewer decoded bytes than the source length,
// finishInput() before the payload is complete, the owner letting go before
// the input is complete. Chunks delivered before a failure stay delivered.
//
// Memory follows the input, not what it expands to: the payload goes through
// the chain in pieces of kFeedPiece bytes, what a piece decodes to is handed
// to the callback before the next piece, and decoding stops at the first byte
// past the source length.
//
// Ownership: any shared owner may start the decoder; create() is the usual
// way to make one. The decoder thread holds a reference of its own until it
// has ended, so the owner may let go at any time: the owner's last release
// tells the thread that no more input will come (it then decodes what was
// queued and ends), and nothing waits long. A decoder made by create()
// learns of the release at once; one owned otherwise (std::make_shared, say)
// within 10 ms. From then on the process's exit waits for the thread. The
// ended thread is joined by the process's thread joiner (see
// vantrel/utility/osx/ThreadJoiner.h), which lets its reference go only
// then: once the decoder is gone, its thread has ended.
//
// Threads: any owner thread calls write() and finishInput(); the decoder
// thread runs the chain, the filters and the data callback (never under a
// lock of ours; it may call write() and finishInput()). No exception leaves
// the decoder thread.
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

struct DecoderParameters {
  // AES-256 key (32 bytes) and the segment's CBC IV (16 bytes), checked when
  // an "aes1" filter header is met.
  std::string key;
  std::string iv;
};

class Decoder : public std::enable_shared_from_this<Decoder> {
 public:
  using DataCallback = std::function<void(const uint8_t*, std::size_t)>;
  using Chunk = std::shared_ptr<std::vector<uint8_t>>;

  static constexpr std::streamsize kChainBufferSize = 4096;
  static constexpr std::size_t kFeedPiece = 16384;

  // A decoder for the owner. The returned pointer (and its copies) are the
  // owner's: when the last of them goes, the decoder learns it at once.
  static std::shared_ptr<Decoder> create(const DecoderParameters& parameters);

  explicit Decoder(const DecoderParameters& parameters);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Stores the callback and starts the decoder thread. Throws
  // std::bad_weak_ptr when no shared pointer owns this decoder,
  // std::system_error when no thread can be created, std::runtime_error when
  // libcrypto cannot be initialised,
  // std::logic_error "Decoder already started" on a second call.
  void start(DataCallback callback) EXCLUDES(m_threadLock);

  // Queue encoded bytes (the first form copies them). Throws
  // std::runtime_error "Error found in decoded write" + the error message once
  // decoding has failed. Bytes written after decoding ended are dropped.
  void write(const uint8_t* bytes, std::size_t count) EXCLUDES(m_inputLock, m_dataLock);
  void write(Chunk chunk) EXCLUDES(m_inputLock, m_dataLock);
  // No more input will come.
  void finishInput() EXCLUDES(m_dataLock);

  // Outcome; may be read from any thread.
  bool ended() const { return m_ended.load(); }  // the thread is done with the input
  bool failed() const EXCLUDES(m_errorLock);
  std::string errorMessage() const EXCLUDES(m_errorLock);
  // True once exactly the source length has been decoded and delivered.
  bool succeeded() const EXCLUDES(m_outputLock, m_errorLock);
  uint64_t sourceLength() const EXCLUDES(m_outputLock);
  uint64_t encodedLength() const EXCLUDES(m_outputLock);
  uint64_t outputCount() const EXCLUDES(m_outputLock);  // bytes handed to the data callback
  uint64_t fedCount() const EXCLUDES(m_outputLock);     // payload bytes written into the chain

 private:
  class Sink;

  void ownerReleased() EXCLUDES(m_dataLock);
  // On the decoder thread, last: hands the thread and its reference to the joiner.
  static void retire(std::shared_ptr<Decoder> self) EXCLUDES(m_threadLock);
  void decode() noexcept;
  void processAvailableData();
  void feedPayload(const uint8_t* bytes, std::size_t count);
  void flushOutput() EXCLUDES(m_outputLock);
  void readSegmentHeader();
  void readHeaders();
  void closeChainIfPayloadComplete();
  void acceptDecoded(const uint8_t* bytes, std::size_t count) EXCLUDES(m_outputLock, m_dataLock);
  void setError(const std::string& message) noexcept EXCLUDES(m_errorLock, m_dataLock);
  void signalData() EXCLUDES(m_dataLock);

  // Lock order: m_inputLock before m_dataLock; m_outputLock and m_errorLock
  // are leaves. None is held while the data callback runs.
  const std::string m_key;
  const std::string m_iv;
  bool m_madeByCreate = false;  // set by create() before anyone else sees the decoder: its release is signalled
  std::shared_ptr<ByteChain> m_chain;  // decoder thread only (and the destructor)
  ChainFailureSlot m_chainFailure;  // decoder thread only: first failure inside the chain
  mutable Vantrel::Mutex m_outputLock;
  Vantrel::Mutex m_inputLock ACQUIRED_BEFORE(m_dataLock);
  std::vector<Chunk> m_decodedChunks GUARDED_BY(m_outputLock);
  std::deque<Chunk> m_inputChunks GUARDED_BY(m_inputLock);
  std::vector<uint8_t> m_segmentHeader;       // decoder thread only
  std::vector<uint8_t> m_filterHeaderBytes;   // decoder thread only
  bool m_headerRead = false;                  // decoder thread only
  Vantrel::Mutex m_dataLock;
  std::condition_variable m_dataCondition;    // with m_dataLock
  bool m_inputFinished GUARDED_BY(m_dataLock) = false;
  bool m_dataAvailable GUARDED_BY(m_dataLock) = false;
  bool m_ownerGone GUARDED_BY(m_dataLock) = false;  // the owner's pointers are all gone
  // Taken when the owner lets go; goes with the decoder, after its thread was joined.
  std::shared_ptr<const void> m_exitHold GUARDED_BY(m_dataLock);
  bool m_chainBuilt = false;     // decoder thread only
  bool m_payloadClosed = false;  // decoder thread only: the chain was closed after the whole payload
  uint64_t m_filterHeaderAreaSize = 0;  // decoder thread only
  DataCallback m_dataCallback;   // decoder thread once started
  mutable Vantrel::Mutex m_errorLock;
  bool m_failed GUARDED_BY(m_errorLock) = false;
  std::string m_errorMessage GUARDED_BY(m_errorLock);
  Vantrel::Mutex m_threadLock;  // a leaf: start() sets the thread while it may already be running
  std::thread m_thread GUARDED_BY(m_threadLock);
  bool m_started GUARDED_BY(m_threadLock) = false;
  // Published for the accessors; the decoder thread keeps its own copies.
  uint64_t m_sourceLength GUARDED_BY(m_outputLock) = 0;
  uint64_t m_encodedLength GUARDED_BY(m_outputLock) = 0;
  uint64_t m_outputCount GUARDED_BY(m_outputLock) = 0;
  uint64_t m_fedCount GUARDED_BY(m_outputLock) = 0;
  // Decoder thread only.
  uint64_t m_expectedLength = 0;  // the source length
  uint64_t m_payloadLength = 0;   // the encoded length
  uint64_t m_fed = 0;             // payload bytes the chain took
  uint64_t m_decodedCount = 0;    // bytes the sink took
  uint64_t m_delivered = 0;       // bytes handed to the data callback
  std::atomic<bool> m_ended{false};
};
