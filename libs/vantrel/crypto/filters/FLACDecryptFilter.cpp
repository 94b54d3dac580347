#include "vantrel/crypto/filters/FLACDecryptFilter.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "vantrel/crypto/filters/PCMSamples.h"

namespace {
using FLACDecryptFailure = EncodingException<FLACDecryptFilter>;
}  // namespace

// Everything the decode thread touches. Owned by the filter copies through a
// shared pointer; its destructor stops the thread before any member goes.
// Lock order: m_inputMutex and m_outputMutex are never held together.
class FLACDecryptFilter::Session {
 public:
  explicit Session(const FLACFilterParameters& parameters)
      : m_alignment(parameters.alignment),
        m_bigEndian(parameters.isBigEndian()),
        m_decoder(FLAC__stream_decoder_new()) {
    if (!m_decoder) throw std::bad_alloc();
  }

  ~Session() {
    if (m_thread.joinable()) {
      // What is still queued is not decoded: nobody takes its output any more.
      stop();
      m_thread.join();
    }
    FLAC__stream_decoder_delete(m_decoder);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void write(const uint8_t* data, std::size_t count) {
    throwIfFailed();
    if (!m_thread.joinable()) {
      if (m_threadStarted) throw std::logic_error("Tried to start FLAC thread twice");
      m_thread = std::thread([this] { run(); });
      m_threadStarted = true;
    }
    if (count > 0) {
      if (m_threadEnded.load(std::memory_order_acquire)) throw recordedError();
      {
        Vantrel::MutexLock lock(m_inputMutex);
        m_input.insert(m_input.end(), data, data + count);
      }
      m_inputChanged.notify_all();
    }
    throwIfFailed();
  }

  void finishInput() {
    throwIfFailed();
    {
      Vantrel::MutexLock lock(m_inputMutex);
      m_inputFinished = true;
    }
    m_inputChanged.notify_all();
  }

  void close() {
    finishInput();
    {
      // Called on its own, nobody takes the output while the thread decodes
      // the rest: let it hold all of it rather than wait for room.
      Vantrel::MutexLock lock(m_outputMutex);
      m_holdEverything = true;
    }
    m_outputChanged.notify_all();
    if (m_thread.joinable()) m_thread.join();
    throwIfFailed();
  }

  OutputBuffer& takeOutput() {
    m_handOver.clear();
    {
      Vantrel::MutexLock lock(m_outputMutex);
      std::swap(m_output, m_handOver);
    }
    m_outputChanged.notify_all();
    return m_handOver;
  }

  OutputBuffer* awaitOutput() {
    if (!m_thread.joinable()) return nullptr;
    {
      Vantrel::MutexLock lock(m_outputMutex);
      while (m_output.empty() && !m_threadEnded.load(std::memory_order_acquire)) m_outputChanged.wait(lock.native());
      if (m_output.empty()) return nullptr;
    }
    return &takeOutput();
  }

 private:
  void stop() {
    m_stopping.store(true, std::memory_order_release);
    // Taken and let go so that a waiter between its check and its wait
    // cannot miss the notification.
    { Vantrel::MutexLock lock(m_inputMutex); }
    m_inputChanged.notify_all();
    { Vantrel::MutexLock lock(m_outputMutex); }
    m_outputChanged.notify_all();
  }

  FLACDecryptFailure recordedError() const {
    return m_failed.load(std::memory_order_acquire) ? *m_error : FLACDecryptFailure("No error");
  }

  void throwIfFailed() const {
    if (m_failed.load(std::memory_order_acquire)) throw *m_error;
  }

  // The decode thread. Records its first failure; nothing escapes it.
  void run() noexcept {
    try {
      decode();
    } catch (const FLACDecryptFailure& e) {
      record(e);
    } catch (const std::exception& e) {
      record(FLACDecryptFailure(e.what()));
    } catch (...) {
      record(FLACDecryptFailure("Failed to decode the stream"));
    }
    {
      Vantrel::MutexLock lock(m_outputMutex);
      m_threadEnded.store(true, std::memory_order_release);
    }
    m_outputChanged.notify_all();
  }

  void decode() {
    const FLAC__StreamDecoderInitStatus status = FLAC__stream_decoder_init_stream(
        m_decoder, &Session::onRead, nullptr, &Session::onTell, nullptr, nullptr, &Session::onWrite,
        &Session::onMetadata, &Session::onError, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      throw FLACDecryptFailure("Failed to initialize FLAC decode stream; error " +
                               std::to_string(static_cast<int>(status)));
    bool decoded = FLAC__stream_decoder_process_until_end_of_metadata(m_decoder);
    if (decoded) {
      // Where the frames start; a stream with none must end here.
      FLAC__uint64 position = 0;
      if (FLAC__stream_decoder_get_decode_position(m_decoder, &position)) m_wholeUpTo = position;
      decoded = FLAC__stream_decoder_process_until_end_of_stream(m_decoder);
    }
    if (m_callbackError) throw *m_callbackError;
    if (m_stopping.load(std::memory_order_acquire)) return;
    if (!decoded) throw FLACDecryptFailure("Failed to decode the stream");
    // libFLAC drops a frame the stream ends inside of without a word.
    if (m_bytesRead != m_wholeUpTo) throw FLACDecryptFailure("The stream ended inside a frame");
    if (m_totalSamples != 0 && m_samplesDecoded != m_totalSamples)
      throw FLACDecryptFailure("The stream ended after " + std::to_string(m_samplesDecoded) + " of its " +
                               std::to_string(m_totalSamples) + " samples");
    if (!FLAC__stream_decoder_finish(m_decoder)) throw FLACDecryptFailure("Failed to finish decoding the stream");
  }

  void record(const FLACDecryptFailure& failure) noexcept {
    try {
      m_error.emplace(failure);
    } catch (...) {
      // Copying the message failed; the error flag still reports a failure.
      m_error.emplace(FLACDecryptFailure(std::string()));
    }
    m_failed.store(true, std::memory_order_release);
  }

  // libFLAC callbacks: exceptions must not cross libFLAC, so a failure is kept
  // in m_callbackError and the callback asks libFLAC to stop.
  static FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* client) {
    auto* self = static_cast<Session*>(client);
    if (self->m_callbackError) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    Vantrel::MutexLock lock(self->m_inputMutex);
    while (self->m_input.size() == self->m_inputRead && !self->m_inputFinished &&
           !self->m_stopping.load(std::memory_order_acquire))
      self->m_inputChanged.wait(lock.native());
    if (self->m_stopping.load(std::memory_order_acquire)) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    const std::size_t queued = self->m_input.size() - self->m_inputRead;
    if (queued == 0) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const std::size_t n = std::min(*bytes, queued);
    std::memcpy(buffer, self->m_input.data() + self->m_inputRead, n);
    self->m_inputRead += n;
    if (self->m_inputRead == self->m_input.size()) {
      self->m_input.clear();
      self->m_inputRead = 0;
    } else if (self->m_inputRead > self->m_input.size() / 2) {
      self->m_input.erase(self->m_input.begin(), self->m_input.begin() + static_cast<std::ptrdiff_t>(self->m_inputRead));
      self->m_inputRead = 0;
    }
    self->m_bytesRead += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  // Tells libFLAC how far the stream has been read, so that the decode
  // position (where the frame just decoded ends) can be asked for.
  static FLAC__StreamDecoderTellStatus onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<Session*>(client)->m_bytesRead;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }

  static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
      static_cast<Session*>(client)->m_totalSamples = metadata->data.stream_info.total_samples;
  }

  static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client) {
    auto* self = static_cast<Session*>(client);
    if (self->m_callbackError) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const unsigned alignment = self->m_alignment;
    if (frame->header.bits_per_sample > 8 * alignment) {
      self->m_callbackError.emplace("Decoded samples of " + std::to_string(frame->header.bits_per_sample) +
                                    " bits do not fit the output alignment");
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::size_t blockSize = frame->header.blocksize;
    const unsigned channels = frame->header.channels;
    FLAC__uint64 position = 0;
    if (FLAC__stream_decoder_get_decode_position(decoder, &position)) self->m_wholeUpTo = position;
    self->m_samplesDecoded += blockSize;
    try {
      Vantrel::MutexLock lock(self->m_outputMutex);
      // Wait until the writer has taken enough: held output stays bounded.
      while (self->m_output.size() >= kOutputLimit && !self->m_holdEverything &&
             !self->m_stopping.load(std::memory_order_acquire))
        self->m_outputChanged.wait(lock.native());
      if (self->m_stopping.load(std::memory_order_acquire)) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
      const std::size_t at = self->m_output.size();
      self->m_output.resize(at + blockSize * channels * alignment);
      for (unsigned c = 0; c < channels; ++c)
        PCMSamples::writeChannel(buffer[c], blockSize, c, channels, alignment, self->m_bigEndian,
                                 self->m_output.data() + at);
    } catch (...) {
      self->m_callbackError.emplace("Failed to decode the stream");
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    self->m_outputChanged.notify_all();
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto* self = static_cast<Session*>(client);
    if (!self->m_callbackError)
      self->m_callbackError.emplace("Stream raised error " + std::to_string(static_cast<int>(status)));
  }

  const unsigned m_alignment;
  const bool m_bigEndian;
  FLAC__StreamDecoder* const m_decoder;

  // Writer side only.
  bool m_threadStarted = false;
  std::thread m_thread;
  OutputBuffer m_handOver;

  Vantrel::Mutex m_inputMutex;
  std::condition_variable m_inputChanged;  // with m_inputMutex
  std::vector<uint8_t> m_input GUARDED_BY(m_inputMutex);
  std::size_t m_inputRead GUARDED_BY(m_inputMutex) = 0;
  bool m_inputFinished GUARDED_BY(m_inputMutex) = false;

  Vantrel::Mutex m_outputMutex;
  std::condition_variable m_outputChanged;  // with m_outputMutex
  OutputBuffer m_output GUARDED_BY(m_outputMutex);
  bool m_holdEverything GUARDED_BY(m_outputMutex) = false;

  // Set once by the last copy's destructor: the thread ends at its next callback.
  std::atomic<bool> m_stopping{false};

  // Decode thread only, until it ends.
  std::optional<FLACDecryptFailure> m_callbackError;
  uint64_t m_bytesRead = 0;       // given to libFLAC
  uint64_t m_wholeUpTo = 0;       // where the metadata or the last whole frame ends
  uint64_t m_samplesDecoded = 0;  // per channel
  uint64_t m_totalSamples = 0;    // from STREAMINFO; 0 when not stated

  // Written by the decode thread before it sets m_failed (release); read by the
  // writer after seeing m_failed (acquire).
  std::optional<FLACDecryptFailure> m_error;
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_threadEnded{false};
};

FLACDecryptFilter::FLACDecryptFilter(const FLACFilterParameters& parameters) {
  if (parameters.alignment < 2 || parameters.alignment > 4)
    throw FLACDecryptFailure("Output alignment must be 2, 3 or 4");
  m_session = std::make_shared<Session>(parameters);
}

void FLACDecryptFilter::_write(const uint8_t* data, std::size_t count) { m_session->write(data, count); }

void FLACDecryptFilter::_close() { m_session->close(); }

void FLACDecryptFilter::finishInput() { m_session->finishInput(); }

OutputBuffer& FLACDecryptFilter::takeOutput() { return m_session->takeOutput(); }

OutputBuffer* FLACDecryptFilter::awaitOutput() { return m_session->awaitOutput(); }
