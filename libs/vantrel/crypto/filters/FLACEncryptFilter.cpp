/*
 * Gathers incoming PCM bytes into whole frames, widens the samples to 32 bits and passes them to
 * libFLAC, which gives encoded bytes back through a callback. `_write` starts the encoder once,
 * then `m_holding` calls `encodeFrames` and keeps the bytes of an incomplete frame for the next
 * pass. The callback appends to the output in the shared `Stream`, which `write` and `close` hand
 * on and then clear. `_close` must come last, since finishing the encoder can still produce
 * output.
 */
#include "vantrel/crypto/filters/FLACEncryptFilter.h"

#include <FLAC/stream_encoder.h>

#include <new>
#include <string>

#include "vantrel/crypto/filters/PCMSamples.h"

namespace {
using FLACEncryptFailure = EncodingException<FLACEncryptFilter>;
constexpr std::size_t kLargestPiece = 65536;
}  // namespace

// Owns the encoder and is held by shared_ptr, so the address given to libFLAC as client data stays
// the same when the filter is copied. Copying this struct is disabled because two owners would
// delete one encoder twice.
struct FLACEncryptFilter::Stream {
  Stream() : encoder(FLAC__stream_encoder_new()) {
    if (!encoder) throw std::bad_alloc();
  }
  ~Stream() { FLAC__stream_encoder_delete(encoder); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  static FLAC__StreamEncoderWriteStatus onWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t, uint32_t, void* client) {
    auto* self = static_cast<Stream*>(client);
    // An exception must not cross libFLAC; record it and let the call fail.
    if (bytes >= kLargestPiece) {
      self->pieceTooLarge = true;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    try {
      self->output.insert(self->output.end(), buffer, buffer + bytes);
    } catch (...) {
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }

  // Throws the failure of the last libFLAC call, preferring what the callback recorded.
  [[noreturn]] void fail(const char* text) const {
    if (pieceTooLarge) throw FLACEncryptFailure("FLAC returned a large piece of data; the encoded data may be corrupt");
    throw FLACEncryptFailure(text);
  }

  FLAC__StreamEncoder* encoder;
  OutputBuffer output;
  bool pieceTooLarge = false;
};

FLACEncryptFilter::FLACEncryptFilter(const FLACFilterParameters& parameters)
    : m_stream(std::make_shared<Stream>()),
      m_holding(kHoldingCapacity),
      m_frameSize(uint32_t{parameters.bytesPerSample} * parameters.channels),
      m_bytesPerSample(parameters.bytesPerSample),
      m_alignment(parameters.alignment),
      m_bigEndian(parameters.isBigEndian()) {
  // The product is taken in 32 bits, where two 16-bit factors cannot overflow. A frame smaller
  // than the capacity means that an incomplete frame never fills the holding buffer, so `pass`
  // cannot stall.
  if (m_frameSize >= kHoldingCapacity) throw FLACEncryptFailure("The block size of this FLAC data is too large.");
  if (parameters.channels == 0) throw FLACEncryptFailure("The FLAC data has no channels");
  if (parameters.bytesPerSample < 2 || parameters.bytesPerSample > 4)
    throw FLACEncryptFailure("Bytes per sample must be 2, 3 or 4");
  FLAC__StreamEncoder* encoder = m_stream->encoder;
  FLAC__stream_encoder_set_channels(encoder, parameters.channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 8u * parameters.bytesPerSample);
  FLAC__stream_encoder_set_sample_rate(encoder, parameters.sampleRate);
  FLAC__stream_encoder_set_compression_level(encoder, kCompressionLevel);
}

const OutputBuffer& FLACEncryptFilter::output() const { return m_stream->output; }

void FLACEncryptFilter::clearOutput() { m_stream->output.clear(); }

void FLACEncryptFilter::_write(const uint8_t* data, std::size_t count) {
  if (!m_streamStarted) {
    // Starting the stream already sends its header through `onWrite`. With no seek callback,
    // libFLAC cannot go back later to fill in the total sample count in STREAMINFO.
    const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
        m_stream->encoder, &Stream::onWrite, nullptr, nullptr, nullptr, m_stream.get());
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
      throw FLACEncryptFailure("Failed to initialize stream; error " + std::to_string(static_cast<int>(status)));
    m_streamStarted = true;
  }
  m_holding.pass(data, count, 0,
                 [this](const uint8_t* region, std::size_t length) { return encodeFrames(region, length); });
}

std::size_t FLACEncryptFilter::encodeFrames(const uint8_t* region, std::size_t length) {
  m_samples.clear();
  if (m_alignment > 4) throw FLACEncryptFailure("Input alignment cannot be greater than 4");
  if (m_alignment < 2) throw FLACEncryptFailure("Input alignment cannot be less than 2");
  // Frames are counted in bytes per sample; reading wider slots would run past the region.
  if (m_alignment != m_bytesPerSample) throw FLACEncryptFailure("Input alignment must equal the bytes per sample");
  // With 2 channels of 2 bytes a frame is 4 bytes: a region of 10 gives 2 frames, a prefix of 8
  // and 4 samples, and the last 2 bytes stay held.
  const std::size_t frames = length / m_frameSize;
  const std::size_t prefix = frames * m_frameSize;
  if (frames == 0) return 0;
  const std::size_t samples = prefix / m_alignment;
  m_samples.resize(samples);
  PCMSamples::read(region, samples, m_alignment, m_bigEndian, m_samples.data());
  if (!FLAC__stream_encoder_process_interleaved(m_stream->encoder, m_samples.data(), static_cast<uint32_t>(frames)))
    m_stream->fail("Failed to process interleaved FLAC samples");
  return prefix;
}

void FLACEncryptFilter::_close() {
  if (!m_holding.empty()) throw FLACEncryptFailure("The chain was closed before all input could be consumed");
  // Without any write, even one of 0 bytes, there is no stream to finish and the output stays
  // empty.
  if (!m_streamStarted) return;
  if (!FLAC__stream_encoder_finish(m_stream->encoder)) m_stream->fail("Failed to finish encoding");
}
