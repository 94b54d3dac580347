/*
 * Chunk and header functions assemble their fields through one byte appender, Bytes, and return
 * finished strings. A test joins these by plain concatenation and passes them to a form function,
 * which prefixes the container header and the size of what it was given. Nothing checks that the
 * fields agree with each other or with the payload. The IDs, form types and format codes are read
 * as exactly four characters, so shorter literals must not be passed.
 */
#pragma once
// Builds audio containers byte by byte for the segmenter tests: each field is
// written explicitly, so a test can also write sizes and fields that lie.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace VantrelTest {

class Bytes {
 public:
  // A literal passed here ends at its first zero byte, so callers spell zeros as std::string(n,
  // '\0').
  Bytes& raw(const std::string& bytes) { m_bytes += bytes; return *this; }
  Bytes& le16(uint16_t v) { return put(v, 2, false); }
  Bytes& le32(uint32_t v) { return put(v, 4, false); }
  Bytes& be16(uint16_t v) { return put(v, 2, true); }
  Bytes& be32(uint32_t v) { return put(v, 4, true); }
  Bytes& be64(uint64_t v) { return put(v, 8, true); }
  Bytes& beDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return be64(bits);
  }
  // The 80-bit IEEE 754 extended form AIFF uses for its sample rate.
  Bytes& extended(double v) {
    if (v == 0) return be16(0).be32(0).be32(0);
    int e = 0;
    double m = std::frexp(std::fabs(v), &e);  // v = m * 2^e, 0.5 <= m < 1
    // The mantissa keeps its leading 1 as a stored bit, unlike a double. 44100 gives e = 16, so
    // the exponent is 15 + 16383 = 0x400E and the mantissa 0xAC44000000000000.
    auto mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    be16(static_cast<uint16_t>((v < 0 ? 0x8000 : 0) | (e - 1 + 16383)));
    return be64(mantissa);
  }
  // The reference dies with its object: copy the result when the chain starts from a temporary
  // Bytes().
  const std::string& str() const { return m_bytes; }
  size_t size() const { return m_bytes.size(); }

 private:
  Bytes& put(uint64_t v, int n, bool bigEndian) {
    for (int i = 0; i < n; ++i) {
      int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
      m_bytes += static_cast<char>((v >> shift) & 0xff);
    }
    return *this;
  }
  std::string m_bytes;
};

// Repeatable filler: the same seed gives the same bytes, and a shorter result is a prefix of a
// longer one.
inline std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// RIFF chunks: id, little-endian size, payload, pad byte after an odd payload.
inline std::string riffChunk(const char* id, const std::string& payload, bool pad = true) {
  Bytes b;
  b.raw(std::string(id, 4)).le32(static_cast<uint32_t>(payload.size())).raw(payload);
  if (pad && payload.size() % 2) b.raw(std::string(1, '\0'));
  return b.str();
}

// The 16 fixed bytes are followed by `extra` zeros; the default 2 read as an extension size of 0.
inline std::string waveFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign,
                           size_t extra = 2) {
  Bytes b;
  b.le16(tag).le16(channels).le32(rate).le32(rate * blockAlign).le16(blockAlign).le16(bits);
  return riffChunk("fmt ", b.str() + std::string(extra, '\0'));
}

inline std::string riffForm(const char* type, const std::string& chunks) {
  return Bytes().raw("RIFF").le32(static_cast<uint32_t>(4 + chunks.size())).raw(std::string(type, 4)).raw(chunks).str();
}

// A 16-bit stereo 44,100 Hz PCM WAVE whose "fmt " chunk has 18 bytes.
inline std::string wave(const std::string& samples) {
  return riffForm("WAVE", waveFmt(1, 2, 44100, 16, 4) + riffChunk("data", samples));
}

// Unlike riffChunk, adds no pad byte after an odd payload.
inline std::string iffChunk(const char* id, const std::string& payload) {
  return Bytes().raw(std::string(id, 4)).be32(static_cast<uint32_t>(payload.size())).raw(payload).str();
}

// The frame count is always written as 0. With a compression type, two zeros follow as its empty,
// padded name.
inline std::string aiffComm(int16_t channels, int16_t bits, double rate, const char* compression = nullptr) {
  Bytes b;
  b.be16(static_cast<uint16_t>(channels)).be32(0).be16(static_cast<uint16_t>(bits)).extended(rate);
  if (compression) b.raw(std::string(compression, 4)).raw(std::string(2, '\0'));
  return iffChunk("COMM", b.str());
}

// Really puts `offset` zeros before the samples, so offset 4 with 10 sample bytes gives a chunk
// size of 8 + 4 + 10 = 22.
inline std::string aiffSsnd(const std::string& samples, uint32_t offset = 0, uint32_t blockSize = 0) {
  return iffChunk("SSND", Bytes().be32(offset).be32(blockSize).raw(std::string(offset, '\0')).raw(samples).str());
}

inline std::string iffForm(const char* type, const std::string& chunks) {
  return Bytes().raw("FORM").be32(static_cast<uint32_t>(4 + chunks.size())).raw(std::string(type, 4)).raw(chunks).str();
}

// `size` is written as given, whatever the payload holds; -1 becomes eight 0xff bytes, CAF's mark
// for data of unknown length.
inline std::string cafChunk(const char* id, const std::string& payload, int64_t size) {
  return Bytes().raw(std::string(id, 4)).be64(static_cast<uint64_t>(size)).raw(payload).str();
}
inline std::string cafChunk(const char* id, const std::string& payload) {
  return cafChunk(id, payload, static_cast<int64_t>(payload.size()));
}

inline std::string cafDesc(double rate, const char* format, uint32_t flags, uint32_t bytesPerPacket,
                           uint32_t channels, uint32_t bits) {
  return cafChunk("desc", Bytes()
                              .beDouble(rate)
                              .raw(std::string(format, 4))
                              .be32(flags)
                              .be32(bytesPerPacket)
                              .be32(1)
                              .be32(channels)
                              .be32(bits)
                              .str());
}

inline std::string cafHeader() { return Bytes().raw("caff").be16(1).be16(0).str(); }

inline std::string auHeader(uint32_t dataOffset, uint32_t dataSize, uint32_t encoding, uint32_t rate, uint32_t channels) {
  Bytes b;
  b.raw(".snd").be32(dataOffset).be32(dataSize).be32(encoding).be32(rate).be32(channels);
  // The fixed header is 24 bytes, so an offset of 32 adds 8 zeros. Offsets below 24 or from 1024
  // up are written but not padded to, so a huge one costs no memory.
  if (dataOffset > b.size() && dataOffset < 1024) b.raw(std::string(dataOffset - b.size(), '\0'));
  return b.str();
}

}  // namespace VantrelTest
