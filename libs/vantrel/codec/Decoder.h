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
// that length is never delivered. Failures: a malformed header, a filter
// error, more or fewer decoded bytes than the source length, finishInput()
// before the payload is complete, the owner letting go before the input is
// complete. Chunks delivered before a failure stay delivered.
//
// Threads: any owner thread calls write() and finishInput(); the decoder
// thread runs the chain, the filters and the data callback (never under a
// lock of ours; it may call write() and finishInput()). No exception leaves
// the decoder thread. The thread holds a reference to the decoder until it
// ends, so the last reference may be dropped at any time; the destructor then
// runs on the decoder thread or after it has ended, and never waits long.
// REQUIRES: owned by a std::shared_ptr (start() throws std::bad_weak_ptr
// otherwise, and starts nothing).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

  explicit Decoder(const DecoderParameters& parameters);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Stores the callback and starts the decoder thread. Throws
  // std::bad_weak_ptr when no shared pointer owns this decoder,
  // std::system_error when no thread can be created, std::logic_error
  // "Decoder already started" on a second call.
  void start(DataCallback callback);

  // Queue encoded bytes (the first form copies them). Throws
  // std::runtime_error "Error found in decoded write" + the error message once
  // decoding has failed. Bytes written after decoding ended are dropped.
  void write(const uint8_t* bytes, std::size_t count);
  void write(Chunk chunk);
  // No more input will come.
  void finishInput();

  // Outcome; may be read from any thread.
  bool ended() const { return m_ended.load(); }  // the thread is done with the input
  bool failed() const;
  std::string errorMessage() const;
  // True once exactly the source length has been decoded and delivered.
  bool succeeded() const;
  uint64_t sourceLength() const;
  uint64_t encodedLength() const;
  uint64_t outputCount() const;  // bytes handed to the data callback
  uint64_t fedCount() const;     // payload bytes written into the chain

 private:
  class Sink;

  void decode() noexcept;
  void processAvailableData();
  void flushOutput();
  void readSegmentHeader();
  void readHeaders();
  void closeChainIfPayloadComplete();
  void acceptDecoded(const uint8_t* bytes, std::size_t count);
  void setError(const std::string& message) noexcept;
  bool abandoned() const;

  // Lock order: m_inputLock before m_dataLock; m_outputLock and m_errorLock
  // are leaves. None is held while the data callback runs.
  const std::string m_key;
  const std::string m_iv;
  std::shared_ptr<ByteChain> m_chain;  // decoder thread only (and the destructor)
  ChainFailureSlot m_chainFailure;  // decoder thread only: first failure inside the chain
  mutable std::mutex m_outputLock;  // guards m_decodedChunks, the lengths and counts
  std::mutex m_inputLock;           // guards m_inputChunks
  std::vector<Chunk> m_decodedChunks;
  std::deque<Chunk> m_inputChunks;
  std::vector<uint8_t> m_segmentHeader;       // decoder thread only
  std::vector<uint8_t> m_filterHeaderBytes;   // decoder thread only
  bool m_headerRead = false;                  // decoder thread only
  bool m_inputFinished = false;               // guarded by m_dataLock
  std::condition_variable m_dataCondition;    // with m_dataLock
  bool m_dataAvailable = false;               // guarded by m_dataLock
  std::mutex m_dataLock;
  bool m_chainBuilt = false;     // decoder thread only
  bool m_payloadClosed = false;  // decoder thread only: the chain was closed after the whole payload
  uint64_t m_filterHeaderAreaSize = 0;  // decoder thread only
  DataCallback m_dataCallback;   // decoder thread once started
  bool m_failed = false;         // guarded by m_errorLock
  std::string m_errorMessage;    // guarded by m_errorLock
  mutable std::mutex m_errorLock;
  std::thread m_thread;
  uint64_t m_sourceLength = 0;   // guarded by m_outputLock
  uint64_t m_encodedLength = 0;  // guarded by m_outputLock
  uint64_t m_outputCount = 0;    // guarded by m_outputLock
  uint64_t m_fedCount = 0;       // guarded by m_outputLock
  uint64_t m_decodedCount = 0;   // decoder thread only: bytes the sink took
  std::atomic<bool> m_ended{false};
};
