#pragma once
// Helpers for the encoder and decoder tests: one known key and IV, running an
// Encoder to its completion, feeding a Decoder in chosen pieces and waiting
// for its end, and source files with data or PCM segments.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/codec/SegmentTestSupport.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/WaitUntil.h"
#include "vantrel/codec/Decoder.h"
#include "vantrel/codec/Encoder.h"
#include "vantrel/codec/Segmenter.h"
#include "vantrel/crypto/filters/AESCipher.h"
#include "vantrel/crypto/filters/FLACFilterParameters.h"

namespace CodecTest {

using Bytes = std::vector<uint8_t>;

inline const std::string kKeyHex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
inline const std::string kIvHex = "000102030405060708090a0b0c0d0e0f";

inline Bytes unhex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// OpenSSL 3 shares one fetched AES-256-CBC implementation among cipher
// contexts and counts its users with atomics that ThreadSanitizer cannot see
// (libcrypto is not instrumented), so the context that drops the last use,
// on whatever thread, looks like a race with the earlier users. One context
// held for the life of the test process keeps that count above zero.
inline void holdAesImplementation() {
  static const AESCipher* held =
      new AESCipher(AESKeyParameters(unhex(kKeyHex), unhex(kIvHex)), AESCipher::Direction::Decrypt);
  (void)held;
}

inline EncoderParameters encoderParameters(bool background = false) {
  return EncoderParameters{unhex(kKeyHex), unhex(kIvHex), background};
}

inline DecoderParameters decoderParameters() {
  const Bytes key = unhex(kKeyHex), iv = unhex(kIvHex);
  return DecoderParameters{std::string(key.begin(), key.end()), std::string(iv.begin(), iv.end())};
}

// 16-bit stereo little-endian PCM at 44.1 kHz, as pcmSamples makes it.
inline FLACFilterParameters stereo16() { return FLACFilterParameters{2, 2, 44100, 2, 1}; }

inline Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Encoded {
  bool completed = false;  // the completion callback ran
  bool success = false;
  bool done = false;
  bool failed = false;
  std::string error;
  Bytes output;
  std::shared_ptr<Segment> segment;
  std::vector<uint64_t> steps;  // what the progress callback saw
};

// Runs one Encoder on `segment` to its end.
inline Encoded encode(std::shared_ptr<Segment> segment, EncoderParameters parameters = encoderParameters(),
                      bool zipOnly = false) {
  holdAesImplementation();
  Encoded result;
  std::promise<bool> finished;
  {
    Encoder encoder(parameters, std::move(segment));
    encoder.setZipOnly(zipOnly);
    encoder.setProgressCallback([&](const SegmentKey&, const uint64_t& n) { result.steps.push_back(n); });
    encoder.start([&](const SegmentKey&, const bool& ok, const int&) { finished.set_value(ok); });
    auto future = finished.get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return result;
    result.completed = true;
    result.success = future.get();
    result.done = encoder.done();
    result.failed = encoder.failed();
    result.error = encoder.errorMessage();
    result.output = encoder.output();
    result.segment = encoder.segment();
  }
  return result;
}

struct Decoded {
  bool ended = false;
  bool succeeded = false;
  bool failed = false;
  std::string error;
  Bytes output;
  bool writeRefused = false;  // a write raised "Error found in decoded write..."
  std::string writeError;
};

// Feeds `input` in the pieces `cuts` gives (each value the length of the next
// piece; the rest in one piece), finishes the input and waits for the end.
inline Decoded decode(const Bytes& input, const std::vector<std::size_t>& pieces, bool finish = true) {
  holdAesImplementation();
  Decoded result;
  auto decoder = Decoder::create(decoderParameters());
  auto out = std::make_shared<Bytes>();
  decoder->start([out](const uint8_t* p, std::size_t n) { out->insert(out->end(), p, p + n); });
  std::size_t at = 0;
  auto feed = [&](std::size_t n) {
    try {
      decoder->write(input.data() + at, n);
    } catch (const std::runtime_error& e) {
      result.writeRefused = true;
      result.writeError = e.what();
    }
    at += n;
  };
  for (std::size_t n : pieces) {
    if (at >= input.size() || result.writeRefused) break;
    feed(std::min(n, input.size() - at));
  }
  if (at < input.size() && !result.writeRefused) feed(input.size() - at);
  if (finish) decoder->finishInput();
  result.ended = VantrelTest::wait_until([&] { return decoder->ended(); }, std::chrono::seconds(60));
  result.succeeded = decoder->succeeded();
  result.failed = decoder->failed();
  result.error = decoder->errorMessage();
  if (result.ended) result.output = *out;
  return result;
}

// Piece plans for one input size.
inline std::vector<std::size_t> whole() { return {}; }
inline std::vector<std::size_t> evenPieces(std::size_t size, std::size_t piece) {
  return std::vector<std::size_t>(size / piece + 1, piece);
}
inline std::vector<std::size_t> randomPieces(std::size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::size_t> pieces;
  for (std::size_t total = 0; total < size;) {
    const std::size_t n = 1 + rng() % 3000;
    pieces.push_back(n);
    total += n;
  }
  return pieces;
}

// Interleaved 16-bit stereo PCM: sines plus a little noise.
inline std::string pcmSamples(std::size_t frames, uint32_t seed = 5) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(frames * 4);
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 2; ++c) {
      const double t = static_cast<double>(f) / 44100.0;
      const auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * (330.0 + 110 * c) * t) +
                                          static_cast<int>(rng() % 64) - 32);
      out += static_cast<char>(v & 0xff);
      out += static_cast<char>((v >> 8) & 0xff);
    }
  }
  return out;
}

// Records the file's current size, modification second and version in the
// segment, as the Segmenter does, so that the encoder accepts it as unchanged.
template <typename S>
std::shared_ptr<S> recorded(std::shared_ptr<S> segment) {
  Vantrel::Platform::FileVersion version;
  if (Vantrel::Platform::file_version(segment->m_path, &version) == 0) {
    segment->m_fileSize = version.size;
    segment->m_modifiedTime = version.modifiedSeconds;
    segment->m_sourceVersion = version;
  }
  return segment;
}


// The segments of a file as the Segmenter cuts them, with their data IDs.
inline std::vector<std::shared_ptr<Segment>> segmentsOf(const std::filesystem::path& file) {
  holdAesImplementation();
  Segmenter segmenter(file.string(), false);
  segmenter.calculateDataIDs(nullptr);
  return segmenter.segments();
}

}  // namespace CodecTest
