#pragma once
// Helpers for the codec filter tests: drive a filter directly with exact write
// sizes or through a real boost.iostreams chain, make test data, hex texts.
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ios>
#include <random>
#include <string>
#include <vector>

#include "base/Hex.h"

namespace FilterTest {

using Bytes = std::vector<uint8_t>;

// The end of a chain: collects everything written into it.
struct VectorSink {
  typedef unsigned char char_type;
  typedef boost::iostreams::sink_tag category;
  Bytes* out;
  std::streamsize write(const char_type* s, std::streamsize n) {
    out->insert(out->end(), s, s + n);
    return n;
  }
};

// Writes `input` into `filter` in pieces of `piece` bytes (0: in one write),
// then closes it; returns what the filter handed on.
template <typename Filter>
Bytes drive(Filter& filter, const Bytes& input, std::size_t piece = 0) {
  Bytes out;
  VectorSink sink{&out};
  const std::size_t step = piece == 0 ? std::max<std::size_t>(input.size(), 1) : piece;
  // An empty input is one write of 0 bytes.
  for (std::size_t at = 0; at < input.size() || at == 0; at += step) {
    const std::size_t n = std::min(step, input.size() - at);
    filter.write(sink, input.data() + at, static_cast<std::streamsize>(n));
    if (n == 0) break;
  }
  filter.close(sink);
  return out;
}

// Writes input[0, cut) and input[cut, end) in two writes, then closes.
template <typename Filter>
Bytes driveCut(Filter filter, const Bytes& input, std::size_t cut) {
  Bytes out;
  VectorSink sink{&out};
  filter.write(sink, input.data(), static_cast<std::streamsize>(cut));
  filter.write(sink, input.data() + cut, static_cast<std::streamsize>(input.size() - cut));
  filter.close(sink);
  return out;
}

template <typename Filter>
Bytes drive(Filter&& filter, const Bytes& input, std::size_t piece = 0) {
  Filter copy(std::move(filter));
  return drive(copy, input, piece);
}

// Pushes the filters, in order, in front of a collecting sink, writes `input`
// in pieces of `piece` bytes and closes the chain (failures propagate).
template <typename... Filters>
Bytes chain(const Bytes& input, std::size_t piece, const Filters&... filters) {
  Bytes out;
  boost::iostreams::filtering_streambuf<boost::iostreams::output, unsigned char> buf;
  (buf.push(filters), ...);
  buf.push(VectorSink{&out});
  const std::size_t step = piece == 0 ? std::max<std::size_t>(input.size(), 1) : piece;
  for (std::size_t at = 0; at < input.size(); at += step) {
    const std::size_t n = std::min(step, input.size() - at);
    buf.sputn(input.data() + at, static_cast<std::streamsize>(n));
  }
  buf.reset();
  return out;
}

inline Bytes randomBytes(std::size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Text-like, compressible bytes.
inline Bytes textBytes(std::size_t n) {
  static const char* words[] = {"segment ", "audio ", "the ", "platform ", "encoded ", "frame\n", "of ", "42 "};
  std::mt19937 rng(7);
  Bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    const char* w = words[rng() % 8];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

// Interleaved PCM of `frames` frames: a few sines plus a little noise, each
// sample `bytes` wide in a slot of `bytes` bytes.
inline Bytes pcm(std::size_t frames, unsigned channels, unsigned bytes, bool bigEndian, uint32_t seed = 3) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-64, 64);
  const double full = std::ldexp(1.0, 8 * static_cast<int>(bytes) - 1) * 0.5;
  Bytes out;
  out.reserve(frames * channels * bytes);
  for (std::size_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      const double t = static_cast<double>(f) / 44100.0;
      const double v = full * (0.6 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) + 0.3 * std::sin(2 * M_PI * 3.1 * t));
      const int32_t s = static_cast<int32_t>(v) + noise(rng) * (bytes > 2 ? 256 : 1);
      const uint32_t u = static_cast<uint32_t>(s);
      for (unsigned b = 0; b < bytes; ++b) {
        const unsigned shift = bigEndian ? 8 * (bytes - 1 - b) : 8 * b;
        out.push_back(static_cast<uint8_t>(u >> shift));
      }
    }
  }
  return out;
}

inline std::string hex(const Bytes& bytes) {
  return Vantrel::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// REQUIRES: `text` is hex the test wrote itself.
inline Bytes unhex(const std::string& text) {
  const std::string bytes = Vantrel::hex_decode(text).value();
  return Bytes(bytes.begin(), bytes.end());
}

// Runs `body` and returns the what() of the exception of type E it throws
// ("" when nothing is thrown).
template <typename E, typename Body>
std::string failureOf(Body&& body) {
  try {
    body();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

// Sizes every filter must handle, and the ways of feeding them.
inline constexpr std::array<std::size_t, 6> kAwkwardSizes{0, 1, 15, 16, 17, 1 << 20};
inline constexpr std::array<std::size_t, 3> kPieces{0, 40, 1};

}  // namespace FilterTest
