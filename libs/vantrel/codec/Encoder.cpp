#include "vantrel/codec/Encoder.h"

#include <boost/iostreams/categories.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "vantrel/codec/CodecThreads.h"
#include "vantrel/codec/EncodedSegmentHeader.h"
#include "vantrel/codec/segmenters/SegmenterSupport.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"
#include "vantrel/crypto/filters/AESKeyParameters.h"
#include "vantrel/crypto/filters/FLACEncryptFilter.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"
#include "vantrel/diagnostic/Logger.h"
#include "vantrel/io/FileStream.h"
#include "vantrel/utility/osx/ScopedThreadPriority.h"
#include "vantrel/utility/osx/ThreadJoiner.h"

namespace {

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::chrono::milliseconds kGraceBeforeCancel(500);

}  // namespace

// The last element of the chain: appends the payload to the encoder's output.
class Encoder::Sink {
 public:
  typedef unsigned char char_type;
  typedef boost::iostreams::sink_tag category;

  explicit Sink(Encoder* encoder) : m_encoder(encoder) {}

  std::streamsize write(const char_type* s, std::streamsize n) {
    Vantrel::MutexLock lock(m_encoder->m_lock);
    m_encoder->m_output.insert(m_encoder->m_output.end(), s, s + n);
    m_encoder->m_payloadCount += static_cast<uint64_t>(n);
    return n;
  }

 private:
  Encoder* m_encoder;
};

Encoder::Encoder(const EncoderParameters& parameters, std::shared_ptr<Segment> segment)
    : m_key(parameters.key),
      m_iv(parameters.iv),
      m_background(parameters.background),
      m_segment(std::move(segment)) {
  if (!m_segment) throw std::logic_error("Encoder needs a segment");
  m_output.reserve(static_cast<uint32_t>(m_segment->m_length) / 2);
  m_startTime = m_endTime = nowNanoseconds();
}

Encoder::~Encoder() {
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id()) {
      // Destroyed from the completion callback: the run touches nothing of
      // this object once the callback has been called. The joiner joins the
      // thread once it has returned, and the process's exit waits for that.
      Vantrel::ThreadJoiner::hand_over(std::move(m_thread));
    } else {
      {
        Vantrel::MutexLock lock(m_lock);
        const auto deadline = std::chrono::steady_clock::now() + kGraceBeforeCancel;
        while (!m_threadFinished &&
               m_threadFinishedCondition.wait_until(lock.native(), deadline) != std::cv_status::timeout) {
        }
        if (!m_threadFinished) m_cancelRequested.store(true);
      }
      // The run stops after its current read step (or finishes its close).
      m_thread.join();
    }
  }
  // An unpopped chain would otherwise close its filters into the output
  // while the members go.
  discardChain(m_chain);
}

void Encoder::start(CompletionCallback completion) {
  if (m_thread.joinable()) throw std::logic_error("Encoder already started");
  Vantrel::Codec::prepareCodecThreads();
  m_completion = std::move(completion);
  // The run takes the lock before its callback, and the callback may destroy
  // this encoder, which reads m_thread: assign it before the run can get there.
  Vantrel::MutexLock lock(m_lock);
  m_threadFinished = false;
  m_thread = std::thread([this] { run(); });
}

void Encoder::setProgressCallback(ProgressCallback progress) { m_progress = std::move(progress); }

void Encoder::setZipOnly(bool zipOnly) { m_zipOnly = zipOnly; }

std::vector<uint8_t> Encoder::output() const {
  Vantrel::MutexLock lock(m_lock);
  return m_output;
}

bool Encoder::done() const {
  Vantrel::MutexLock lock(m_lock);
  return m_done;
}

bool Encoder::failed() const {
  Vantrel::MutexLock lock(m_lock);
  return m_failed;
}

std::string Encoder::errorMessage() const {
  Vantrel::MutexLock lock(m_lock);
  return m_errorMessage;
}

std::shared_ptr<Segment> Encoder::segment() const {
  Vantrel::MutexLock lock(m_lock);
  return m_segment;
}

void Encoder::reset() {
  // The chain goes first and unclosed: closing it would write into the output.
  discardChain(m_chain);
  m_queuedHeaders.clear();
  m_source.reset();
  Vantrel::MutexLock lock(m_lock);
  m_output.clear();
  m_done = false;
  m_encodedLengthPosition = 0;
  m_payloadCount = 0;
  m_failed = false;
  m_errorMessage.clear();
  m_zipOnly = false;
  m_startTime = m_endTime = nowNanoseconds();
}

void Encoder::patchEncodedLength() {
  Vantrel::MutexLock lock(m_lock);
  patchEncodedLengthLocked();
}

void Encoder::patchEncodedLengthLocked() {
  if (m_encodedLengthPosition + 8 > m_output.size()) return;  // no header written yet
  storeBigEndian(m_output.data() + m_encodedLengthPosition, m_payloadCount, 8);
}

SegmentKey Encoder::currentKey() const {
  Vantrel::MutexLock lock(m_lock);
  return SegmentKey{m_segment->m_path, m_segment->m_index};
}

void Encoder::fail(const std::string& message, bool cancelled) {
  Vantrel::MutexLock lock(m_lock);
  if (!cancelled) m_failed = true;
  m_errorMessage = message;
}

void Encoder::run() noexcept {
  bool success = false;
  SegmentKey key;
  int elapsed = 0;
  CompletionCallback completion;
  {
    // Declared in this order so that I/O priority is restored first.
    std::optional<Vantrel::Thread::ScopedThreadPriority<Vantrel::Thread::LowCPUPriority>> cpu;
    std::optional<Vantrel::Thread::ScopedThreadPriority<Vantrel::Thread::LowIOPriority>> io;
    try {
      if (m_background) {
        cpu.emplace();
        io.emplace();
      }
      for (;;) {
        try {
          encode();
          break;
        } catch (const EncodingException<FLACEncryptFilter>& e) {
          Log::log_printf(Log::Warn, kLogCategory, "FLAC encoding failed: %s", e.what());
          Log::log_printf(Log::Warn, kLogCategory, "Falling back to ZIP encoding");
          auto data = std::make_shared<DataSegment>(*segment());
          reset();
          Vantrel::MutexLock lock(m_lock);
          m_segment = std::move(data);
        }
      }
      success = true;
    } catch (const EncoderCancelledException&) {
      fail("Cancelled", true);
      Log::log_printf(Log::Error, kLogCategory, "Encoder was cancelled");
    } catch (const std::exception& e) {
      fail(e.what(), false);
      Log::log_printf(Log::Error, kLogCategory, "Encoder caught error: %s", e.what());
    } catch (...) {
      fail("Unknown error", false);
      Log::log_printf(Log::Error, kLogCategory, "Encoder caught error: %s", "Unknown error");
    }
    if (!success) {
      // A failed run leaves no open file and no half-closed chain behind.
      discardChain(m_chain);
      m_source.reset();
    }
    try {
      key = currentKey();
      completion = m_completion;
    } catch (...) {
    }
    Vantrel::MutexLock lock(m_lock);
    elapsed = static_cast<int>((m_endTime - m_startTime) / 1000000);
  }
  {
    Vantrel::MutexLock lock(m_lock);
    m_threadFinished = true;
    m_threadFinishedCondition.notify_all();
  }
  // From here on nothing of this object is touched: the callback may destroy it.
  if (!completion) {
    if (success) Log::log_printf(Log::Error, kLogCategory, "There was no encode callback!");
    return;
  }
  try {
    completion(key, success, elapsed);
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, kLogCategory, "Encoder completion callback failed: %s", e.what());
  } catch (...) {
    Log::log_printf(Log::Error, kLogCategory, "Encoder completion callback failed");
  }
}

void Encoder::encode() {
  {
    Vantrel::MutexLock lock(m_lock);
    m_startTime = m_endTime = nowNanoseconds();
  }
  buildChain();
  const std::shared_ptr<Segment> segment = this->segment();
  if (segment->hasSourceChanged())
    throw std::runtime_error("The source file changed since it was segmented: " + segment->m_path);
  const SegmentKey key = currentKey();
  uint64_t remaining = segment->m_length;
  while (!m_cancelRequested.load()) {
    const auto ask = static_cast<uint32_t>(std::min<uint64_t>(remaining, kReadStep));
    uint32_t got = 0;
    const uint8_t* bytes = m_source->Read(ask, &got);
    if (got > remaining) throw std::logic_error("Encoder attempted to read past the segment.");
    if (got > 0 && m_chain->sputn(bytes, got) != static_cast<std::streamsize>(got)) {
      rethrowChainFailure(m_chainFailure);
      throw std::runtime_error("The encoding chain refused bytes");
    }
    if (m_progress) m_progress(key, got);
    // The stream returns fewer bytes only at the end of the file: it shrank.
    if (got < ask) throw std::runtime_error("The source file ended before the segment did: " + segment->m_path);
    remaining -= got;
    if (remaining > 0) continue;

    // Popping the sink closes every filter in order: the end of the
    // compressed stream and the AES padding reach the output.
    if (m_chain->is_complete()) m_chain->pop();
    rethrowChainFailure(m_chainFailure);
    discardChain(m_chain);
    if (segment->hasSourceChanged())
      throw std::runtime_error("The source file changed while it was encoded: " + segment->m_path);
    m_source.reset();
    Vantrel::MutexLock lock(m_lock);
    m_endTime = nowNanoseconds();
    patchEncodedLengthLocked();
    m_done = true;
    return;
  }
  throw EncoderCancelledException();
}

void Encoder::buildChain() {
  discardChain(m_chain);
  m_queuedHeaders.clear();
  m_chain = std::make_shared<ByteChain>();
  m_chainFailure = std::make_shared<std::exception_ptr>();
  const std::shared_ptr<Segment> segment = this->segment();
  const auto* pcm = dynamic_cast<const PCMSegment*>(segment.get());
  if (segment->type() == 0 || m_zipOnly) {
    m_chain->push(recordingFailures(ZipDeflateFilter(), m_chainFailure));
    m_queuedHeaders.emplace_back();
    FilterHeader::zip().appendTo(m_queuedHeaders.back());
  } else if (segment->type() == 1 && pcm) {
    FLACFilterParameters p;
    p.bytesPerSample = static_cast<uint16_t>(pcm->m_bytesPerSample);
    p.channels = static_cast<uint16_t>(pcm->m_channels);
    // Segments not made by a segmenter may carry any double.
    p.sampleRate = static_cast<uint32_t>(std::trunc(segmenter_detail::usableSampleRate(pcm->m_sampleRate)));
    p.alignment = static_cast<uint16_t>(pcm->m_sampleAlignment);
    p.littleEndian = pcm->m_littleEndian ? 1 : 0;
    m_chain->push(recordingFailures(FLACEncryptFilter(p), m_chainFailure));
    m_queuedHeaders.emplace_back();
    FilterHeader::flac(p).appendTo(m_queuedHeaders.back());
  }
  m_chain->push(recordingFailures(AESEncryptFilter(AESKeyParameters(m_key, m_iv)), m_chainFailure));
  m_queuedHeaders.emplace_back();
  FilterHeader::aes().appendTo(m_queuedHeaders.back());
  m_chain->push(Sink(this));

  m_source = Vantrel::IO::CreateFileReadStream(segment->m_path);
  if (!m_source) throw std::runtime_error("Failed to create read stream for encoding " + segment->m_path);
  m_source->Seek(segment->m_offset);
  writeHeader();
}

void Encoder::writeHeader() {
  const std::shared_ptr<Segment> segment = this->segment();
  EncodedSegmentHeader header;
  header.segmentIndex = static_cast<uint32_t>(segment->m_index);
  header.sourceOffset = segment->m_offset;
  header.sourceLength = segment->m_length;
  header.headerLength = 0;
  header.encodedLength = 0;
  Vantrel::MutexLock lock(m_lock);
  const std::size_t start = m_output.size();
  header.appendTo(m_output);
  m_encodedLengthPosition = start + EncodedSegmentHeader::kEncodedLengthOffset;
  // Outermost step first: the filter added last is undone first.
  while (!m_queuedHeaders.empty()) {
    const std::vector<uint8_t>& h = m_queuedHeaders.back();
    m_output.insert(m_output.end(), h.begin(), h.end());
    m_queuedHeaders.pop_back();
  }
  storeBigEndian(m_output.data() + start + EncodedSegmentHeader::kHeaderLengthOffset, m_output.size(), 8);
}
