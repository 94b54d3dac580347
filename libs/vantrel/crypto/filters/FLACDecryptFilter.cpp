#include "vantrel/crypto/filters/FLACDecryptFilter.h"

#include <FLAC/stream_decoder.h>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/crypto/filters/PCMSamples.h"

namespace {
using Failure = EncodingException<FLACDecryptFilter>;
// How long the decode thread waits for input before it looks again.
constexpr std::chrono::milliseconds kInputPoll(20);
}  // namespace

// Everything the decode thread touches. Owned by the filter copies through a
// shared pointer; its destructor ends the thread before any member goes.
// Lock order: inputMutex before finishMutex; outputMutex alone.
class FLACDecryptFilter::Session {
 public:
  explicit Session(const FLACFilterParameters& parameters)
      : m_alignment(parameters.alignment),
        m_bigEndian(parameters.isBigEndian()),
        m_decoder(FLAC__stream_decoder_new()) {
    if (!m_decoder) throw std::bad_alloc();
  }

  ~Session() {
    if (m_thread) {
      markInputFinished();
      m_thread->join();
    }
    FLAC__stream_decoder_delete(m_decoder);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void write(const uint8_t* data, std::size_t count) {
    throwIfFailed();
    if (!m_thread) {
      if (m_threadStarted) throw std::logic_error("Tried to start FLAC thread twice");
      m_thread = std::make_unique<boost::thread>([this] { run(); });
      m_threadStarted = true;
    }
    if (count > 0) {
      if (m_threadEnded.load(std::memory_order_acquire)) throw recordedError();
      {
        boost::lock_guard<boost::mutex> lock(m_inputMutex);
        m_input.insert(m_input.end(), data, data + count);
      }
      m_inputArrived.notify_one();
    }
    throwIfFailed();
  }

  void close() {
    throwIfFailed();
    markInputFinished();
    if (m_thread) {
      m_thread->join();
      m_thread.reset();
    }
    throwIfFailed();
  }

  OutputBuffer& takeOutput() {
    m_handOver.clear();
    boost::lock_guard<boost::mutex> lock(m_outputMutex);
    std::swap(m_output, m_handOver);
    return m_handOver;
  }

 private:
  void markInputFinished() {
    {
      boost::lock_guard<boost::mutex> input(m_inputMutex);
      boost::lock_guard<boost::mutex> finish(m_finishMutex);
      m_inputFinished = true;
    }
    m_inputArrived.notify_one();
  }

  Failure recordedError() const {
    return m_failed.load(std::memory_order_acquire) ? *m_error : Failure("No error");
  }

  void throwIfFailed() const {
    if (m_failed.load(std::memory_order_acquire)) throw *m_error;
  }

  // The decode thread. Records its first failure; nothing escapes it.
  void run() noexcept {
    try {
      decode();
    } catch (const Failure& e) {
      record(e);
    } catch (const std::exception& e) {
      record(Failure(e.what()));
    } catch (...) {
      record(Failure("Failed to decode the stream"));
    }
    m_threadEnded.store(true, std::memory_order_release);
  }

  void decode() {
    const FLAC__StreamDecoderInitStatus status = FLAC__stream_decoder_init_stream(
        m_decoder, &Session::onRead, nullptr, nullptr, nullptr, nullptr, &Session::onWrite, nullptr,
        &Session::onError, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      throw Failure("Failed to initialize FLAC decode stream; error " + std::to_string(static_cast<int>(status)));
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(m_decoder);
    if (m_callbackError) throw *m_callbackError;
    if (!decoded) throw Failure("Failed to decode the stream");
    if (!FLAC__stream_decoder_finish(m_decoder)) throw Failure("Failed to finish decoding the stream");
  }

  void record(const Failure& failure) noexcept {
    try {
      m_error.emplace(failure);
    } catch (...) {
      // Copying the message failed; the error flag still reports a failure.
      m_error.emplace(Failure(std::string()));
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
    boost::unique_lock<boost::mutex> lock(self->m_inputMutex);
    for (;;) {
      const std::size_t queued = self->m_input.size() - self->m_inputRead;
      if (queued > 0) {
        const std::size_t n = std::min(*bytes, queued);
        std::memcpy(buffer, self->m_input.data() + self->m_inputRead, n);
        self->m_inputRead += n;
        if (self->m_inputRead == self->m_input.size()) {
          self->m_input.clear();
          self->m_inputRead = 0;
        } else if (self->m_inputRead > self->m_input.size() / 2) {
          self->m_input.erase(self->m_input.begin(), self->m_input.begin() + self->m_inputRead);
          self->m_inputRead = 0;
        }
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
      }
      {
        boost::lock_guard<boost::mutex> finish(self->m_finishMutex);
        if (self->m_inputFinished) {
          *bytes = 0;
          return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
      }
      self->m_inputArrived.wait_for(lock, kInputPoll);
    }
  }

  static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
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
    try {
      boost::lock_guard<boost::mutex> lock(self->m_outputMutex);
      const std::size_t at = self->m_output.size();
      self->m_output.resize(at + blockSize * channels * alignment);
      for (unsigned c = 0; c < channels; ++c)
        PCMSamples::writeChannel(buffer[c], blockSize, c, channels, alignment, self->m_bigEndian,
                                 self->m_output.data() + at);
    } catch (...) {
      self->m_callbackError.emplace("Failed to decode the stream");
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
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
  std::unique_ptr<boost::thread> m_thread;
  OutputBuffer m_handOver;

  boost::mutex m_inputMutex;  // guards m_input, m_inputRead; taken before m_finishMutex
  std::condition_variable_any m_inputArrived;
  std::vector<uint8_t> m_input;
  std::size_t m_inputRead = 0;

  boost::mutex m_finishMutex;  // guards m_inputFinished
  bool m_inputFinished = false;

  boost::mutex m_outputMutex;  // guards m_output
  OutputBuffer m_output;

  // Decode thread only, until it ends.
  std::optional<Failure> m_callbackError;

  // Written by the decode thread before it sets m_failed (release); read by the
  // writer after seeing m_failed (acquire).
  std::optional<Failure> m_error;
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_threadEnded{false};
};

FLACDecryptFilter::FLACDecryptFilter(const FLACFilterParameters& parameters) {
  if (parameters.alignment < 2 || parameters.alignment > 4)
    throw Failure("Output alignment must be 2, 3 or 4");
  m_session = std::make_shared<Session>(parameters);
}

void FLACDecryptFilter::_write(const uint8_t* data, std::size_t count) { m_session->write(data, count); }

void FLACDecryptFilter::_close() { m_session->close(); }

OutputBuffer& FLACDecryptFilter::takeOutput() { return m_session->takeOutput(); }
