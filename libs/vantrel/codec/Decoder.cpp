#include "vantrel/codec/Decoder.h"

#include <boost/iostreams/categories.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "vantrel/codec/CodecThreads.h"
#include "vantrel/codec/EncodedSegmentHeader.h"
#include "vantrel/codec/Segment.h"
#include "vantrel/crypto/filters/AESDecryptFilter.h"
#include "vantrel/crypto/filters/AESKeyParameters.h"
#include "vantrel/crypto/filters/FLACDecryptFilter.h"
#include "vantrel/crypto/filters/ZipInflateFilter.h"
#include "vantrel/utility/osx/ThreadJoiner.h"

namespace {
// One call of processAvailableData takes no new chunk after this long, so
// decoded output reaches the owner while input keeps arriving.
constexpr std::chrono::nanoseconds kProcessBudget(99'999'999);
// How often a decoder not made by create() looks whether its owner is gone:
// no release signal reaches it.
constexpr std::chrono::milliseconds kOwnerPollStep(10);
}  // namespace

// The last element of the decode chain. Once its decoder is gone it discards
// what it is given and reports it taken, so a chain closed late cannot spin.
class Decoder::Sink {
 public:
  typedef unsigned char char_type;
  typedef boost::iostreams::sink_tag category;

  Sink(Decoder* decoder, std::weak_ptr<Decoder> owner) : m_decoder(decoder), m_owner(std::move(owner)) {}

  std::streamsize write(const char_type* s, std::streamsize n) {
    const std::shared_ptr<Decoder> owner = m_owner.lock();
    if (owner && n > 0) m_decoder->acceptDecoded(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  Decoder* m_decoder;
  std::weak_ptr<Decoder> m_owner;
};

std::shared_ptr<Decoder> Decoder::create(const DecoderParameters& parameters) {
  auto decoder = std::make_shared<Decoder>(parameters);
  decoder->m_madeByCreate = true;
  // The owner's pointer has a count of its own: its last release runs this,
  // while the thread's reference (to the same object) keeps it alive.
  return std::shared_ptr<Decoder>(decoder.get(), [decoder](Decoder*) mutable {
    decoder->ownerReleased();
    decoder.reset();
  });
}

Decoder::Decoder(const DecoderParameters& parameters)
    : m_key(parameters.key),
      m_iv(parameters.iv),
      m_chain(std::make_shared<ByteChain>()),
      m_chainFailure(std::make_shared<std::exception_ptr>()) {
  m_segmentHeader.reserve(EncodedSegmentHeader::kSize);
}

// A started decoder goes only once its thread has been joined (see retire),
// so no thread is left here.
Decoder::~Decoder() { discardChain(m_chain); }

void Decoder::start(DataCallback callback) {
  Vantrel::MutexLock lock(m_threadLock);
  if (m_started || m_ended.load()) throw std::logic_error("Decoder already started");
  std::shared_ptr<Decoder> self = shared_from_this();
  Vantrel::Codec::prepareCodecThreads();
  m_dataCallback = std::move(callback);
  m_thread = std::thread([self]() mutable {
    self->decode();
    retire(std::move(self));
  });
  m_started = true;
}

void Decoder::retire(std::shared_ptr<Decoder> self) {
  std::thread thread;
  {
    Vantrel::MutexLock lock(self->m_threadLock);
    thread = std::move(self->m_thread);
  }
  // The joiner joins this thread once it has returned, and only then lets
  // the reference go, so the decoder may go on the joiner's thread.
  Vantrel::ThreadJoiner::hand_over(std::move(thread), std::move(self));
}

void Decoder::write(const uint8_t* bytes, std::size_t count) {
  write(std::make_shared<std::vector<uint8_t>>(bytes, bytes + count));
}

void Decoder::write(Chunk chunk) {
  {
    Vantrel::MutexLock lock(m_errorLock);
    if (m_failed) throw std::runtime_error("Error found in decoded write" + m_errorMessage);
  }
  if (!chunk || chunk->empty()) return;
  Vantrel::MutexLock input(m_inputLock);
  if (m_ended.load()) return;
  m_inputChunks.push_back(std::move(chunk));
  signalData();
}

void Decoder::finishInput() {
  {
    Vantrel::MutexLock data(m_dataLock);
    m_inputFinished = true;
  }
  m_dataCondition.notify_all();
}

void Decoder::ownerReleased() {
  // Taken before anything else: from here on the process's exit waits for
  // the thread, which may still be decoding.
  std::shared_ptr<const void> hold = Vantrel::ThreadJoiner::hold_exit();
  {
    Vantrel::MutexLock data(m_dataLock);
    m_ownerGone = true;
    m_exitHold = std::move(hold);
  }
  m_dataCondition.notify_all();
}

void Decoder::signalData() {
  {
    Vantrel::MutexLock data(m_dataLock);
    m_dataAvailable = true;
  }
  m_dataCondition.notify_all();
}

bool Decoder::failed() const {
  Vantrel::MutexLock lock(m_errorLock);
  return m_failed;
}

std::string Decoder::errorMessage() const {
  Vantrel::MutexLock lock(m_errorLock);
  return m_errorMessage;
}

bool Decoder::succeeded() const {
  if (!ended() || failed()) return false;
  Vantrel::MutexLock lock(m_outputLock);
  return m_outputCount == m_sourceLength && m_fedCount == m_encodedLength;
}

uint64_t Decoder::sourceLength() const {
  Vantrel::MutexLock lock(m_outputLock);
  return m_sourceLength;
}

uint64_t Decoder::encodedLength() const {
  Vantrel::MutexLock lock(m_outputLock);
  return m_encodedLength;
}

uint64_t Decoder::outputCount() const {
  Vantrel::MutexLock lock(m_outputLock);
  return m_outputCount;
}

uint64_t Decoder::fedCount() const {
  Vantrel::MutexLock lock(m_outputLock);
  return m_fedCount;
}

void Decoder::setError(const std::string& message) noexcept {
  try {
    Vantrel::MutexLock lock(m_errorLock);
    if (m_failed) return;  // the first failure is the one reported
    m_failed = true;
    m_errorMessage = message;
  } catch (...) {
  }
  signalData();
}

void Decoder::decode() noexcept {
  try {
    for (;;) {
      if (m_payloadClosed) {
        if (m_delivered != m_expectedLength) setError("The segment decoded to fewer bytes than its source length");
        break;
      }
      {
        Vantrel::MutexLock data(m_dataLock);
        m_dataAvailable = false;
      }
      if (failed()) break;
      processAvailableData();
      flushOutput();
      if (m_payloadClosed) continue;

      bool inputFinished = false;
      bool abandoned = false;
      {
        Vantrel::MutexLock input(m_inputLock);
        if (!m_inputChunks.empty()) continue;
        // Taken inside the input lock, as write() does, so that no chunk can
        // slip in between seeing the queue empty and seeing the input finished.
        Vantrel::MutexLock data(m_dataLock);
        input.unlock();
        if (m_madeByCreate) {
          while (!m_dataAvailable && !m_inputFinished && !m_ownerGone) m_dataCondition.wait(data.native());
        } else {
          // Only the thread's own reference left means the owner has let go.
          while (!m_dataAvailable && !m_inputFinished && !m_ownerGone) {
            if (weak_from_this().use_count() <= 1) {
              m_ownerGone = true;
              m_exitHold = Vantrel::ThreadJoiner::hold_exit();
              break;
            }
            m_dataCondition.wait_for(data.native(), kOwnerPollStep);
          }
        }
        // New input (or output, or a failure) is looked at before anything ends.
        if (m_dataAvailable) continue;
        inputFinished = m_inputFinished;
        // With the queue empty and no owner left, no input can come any more.
        abandoned = m_ownerGone;
      }
      if (inputFinished) {
        setError("The input ended before the encoded segment was complete");
        break;
      }
      if (abandoned) {
        setError("The decoder was released before its input was complete");
        break;
      }
    }
  } catch (const std::exception& e) {
    setError(e.what());
  } catch (...) {
    setError("Unknown decoding error");
  }
  // The chain goes now, on this thread: a filter's own thread stops at once
  // instead of decoding input that nobody will take.
  discardChain(m_chain);
  // What the callback holds is released on this thread, and no queued input is kept.
  try {
    m_dataCallback = nullptr;
  } catch (...) {
  }
  Vantrel::MutexLock input(m_inputLock);
  m_ended.store(true);
  m_inputChunks.clear();
}

void Decoder::processAvailableData() {
  const auto entry = std::chrono::steady_clock::now();
  while (!m_payloadClosed) {
    if (std::chrono::steady_clock::now() - entry > kProcessBudget) return;
    Chunk chunk;
    {
      Vantrel::MutexLock input(m_inputLock);
      if (m_inputChunks.empty()) return;
      chunk = std::move(m_inputChunks.front());
      m_inputChunks.pop_front();
    }
    const uint8_t* at = chunk->data();
    std::size_t left = chunk->size();
    while (left > 0 && !m_payloadClosed) {
      std::size_t n = 0;
      if (!m_headerRead) {
        n = std::min(EncodedSegmentHeader::kSize - m_segmentHeader.size(), left);
        m_segmentHeader.insert(m_segmentHeader.end(), at, at + n);
        if (m_segmentHeader.size() == EncodedSegmentHeader::kSize) readSegmentHeader();
      } else if (!m_chainBuilt) {
        n = static_cast<std::size_t>(std::min<uint64_t>(m_filterHeaderAreaSize - m_filterHeaderBytes.size(), left));
        m_filterHeaderBytes.insert(m_filterHeaderBytes.end(), at, at + n);
        if (m_filterHeaderBytes.size() == m_filterHeaderAreaSize) readHeaders();
      } else {
        // Bytes beyond the payload are not part of the segment; a big chunk
        // goes through in pieces, each one's output delivered before the next.
        n = static_cast<std::size_t>(std::min<uint64_t>({m_payloadLength - m_fed, left, kFeedPiece}));
        feedPayload(at, n);
        flushOutput();
      }
      at += n;
      left -= n;
    }
  }
}

void Decoder::feedPayload(const uint8_t* bytes, std::size_t count) {
  const std::streamsize taken = m_chain->sputn(bytes, static_cast<std::streamsize>(count));
  rethrowChainFailure(m_chainFailure);
  if (taken != static_cast<std::streamsize>(count)) throw std::runtime_error("The decoding chain refused bytes");
  m_fed += count;
  {
    Vantrel::MutexLock lock(m_outputLock);
    m_fedCount = m_fed;
  }
  closeChainIfPayloadComplete();
}

void Decoder::readSegmentHeader() {
  const EncodedSegmentHeader header = EncodedSegmentHeader::parse(m_segmentHeader.data());
  if (header.filterHeaderAreaSize() > FilterHeader::kMaxAreaSize)
    throw MalformedSegmentError("The segment's filter headers are too long");
  m_expectedLength = header.sourceLength;
  m_payloadLength = header.encodedLength;
  {
    Vantrel::MutexLock lock(m_outputLock);
    m_sourceLength = header.sourceLength;
    m_encodedLength = header.encodedLength;
  }
  // No segmenter makes a longer segment; a header that says so would make the
  // decode hold or produce far more than its input.
  if (header.sourceLength > Segment::kMaxSize)
    throw MalformedSegmentError("The segment's source length is above the largest segment");
  m_filterHeaderAreaSize = header.filterHeaderAreaSize();
  m_headerRead = true;
  if (m_filterHeaderAreaSize == 0) readHeaders();
}

void Decoder::readHeaders() {
  const std::vector<FilterHeader> headers =
      FilterHeader::parseArea(m_filterHeaderBytes.data(), m_filterHeaderBytes.size());
  for (const FilterHeader& h : headers) {
    if (h.tag == kAESFilterTag)
      m_chain->push(recordingFailures(AESDecryptFilter(AESKeyParameters(m_key, m_iv)), m_chainFailure),
                    kChainBufferSize);
    else if (h.tag == kZipFilterTag)
      m_chain->push(recordingFailures(ZipInflateFilter(), m_chainFailure), kChainBufferSize);
    else
      m_chain->push(recordingFailures(FLACDecryptFilter(h.flacParameters()), m_chainFailure), kChainBufferSize);
  }
  m_chainBuilt = true;
  m_chain->push(Sink(this, weak_from_this()), kChainBufferSize);
  closeChainIfPayloadComplete();
}

void Decoder::closeChainIfPayloadComplete() {
  if (!m_chainBuilt || m_payloadClosed || m_fed != m_payloadLength) return;
  m_payloadClosed = true;
  // Popping the sink closes every filter in order; their last bytes reach it.
  if (m_chain->is_complete()) m_chain->pop();
  rethrowChainFailure(m_chainFailure);
}

void Decoder::acceptDecoded(const uint8_t* bytes, std::size_t count) {
  if (count > m_expectedLength - m_decodedCount) {
    const std::runtime_error failure("The segment decoded to more bytes than its source length");
    recordChainFailure(m_chainFailure, std::make_exception_ptr(failure));
    throw failure;
  }
  m_decodedCount += count;
  auto chunk = std::make_shared<std::vector<uint8_t>>(bytes, bytes + count);
  {
    Vantrel::MutexLock lock(m_outputLock);
    m_decodedChunks.push_back(std::move(chunk));
  }
  signalData();
}

void Decoder::flushOutput() {
  std::vector<Chunk> chunks;
  {
    Vantrel::MutexLock lock(m_outputLock);
    chunks.swap(m_decodedChunks);
  }
  for (const Chunk& chunk : chunks) {
    if (m_dataCallback) m_dataCallback(chunk->data(), chunk->size());
    m_delivered += chunk->size();
    Vantrel::MutexLock lock(m_outputLock);
    m_outputCount = m_delivered;
  }
}
