#pragma once
// Pictures for tests and benchmarks of decoders: black_png, a PNG of `side` x
// `side` black pixels deflated row by row (a few kilobytes per thousand pixels
// square, however many it declares); noise_png, as many random pixels, which
// hardly compress (a photograph's decoding cost); text_bomb_png, a small black
// PNG carrying compressed text chunks that each inflate to 8 MiB;
// image_data_bomb_png, a PNG whose image data inflates to far more than its
// pixels take.
#include <zlib.h>

#include <cstdint>
#include <string>

namespace VantrelTest {

inline std::string png_be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// One chunk as a PNG holds it: length, type, data, CRC.
inline std::string png_chunk(const char* type, const std::string& data) {
  const std::string typed = std::string(type, 4) + data;
  return png_be32(uint32_t(data.size())) + typed +
         png_be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

// `noise`: random pixels (the same each time), else black.
inline std::string square_png(uint32_t side, bool noise) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&](const char* type, const std::string& data) { png += png_chunk(type, data); };
  chunk("IHDR", png_be32(side) + png_be32(side) + std::string("\x08\x02\x00\x00\x00", 5));  // 8-bit RGB
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) return {};
  std::string row(1 + 3 * size_t(side), '\0');  // filter 0, then the pixels
  std::string packed;
  char out[64 * 1024];
  uint32_t seed = 2463534242u;
  for (uint32_t y = 0; y <= side; ++y) {
    for (size_t x = 1; noise && x < row.size(); ++x) {
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      row[x] = char(seed);
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = y < side ? uInt(row.size()) : 0;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, y < side ? Z_NO_FLUSH : Z_FINISH);
      packed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return png;
}

inline std::string black_png(uint32_t side) { return square_png(side, false); }
inline std::string noise_png(uint32_t side) { return square_png(side, true); }

// A zlib stream of `segments` MiB of zeros, made without deflating them all:
// fully flushed segments of zeros compress alike, so one is repeated.
inline std::string zeros_zlib(uint32_t segments) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) return {};
  const std::string zeros(1u << 20, '\0');
  std::string out[2];
  for (auto& o : out) {
    o.resize(deflateBound(&z, uLong(zeros.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = uInt(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(o.data());
    z.avail_out = uInt(o.size());
    deflate(&z, Z_FULL_FLUSH);
    o.resize(o.size() - z.avail_out);
  }
  deflateEnd(&z);
  std::string stream = out[0];
  for (uint32_t i = 1; i < segments; ++i) stream += out[1];
  stream += std::string("\x01\x00\x00\xff\xff", 5);  // the last block, empty
  const uint64_t length = uint64_t(segments) << 20;
  return stream + png_be32(uint32_t((length % 65521) << 16 | 1));  // Adler-32 of that many zeros
}

// A 64 x 64 black PNG with `chunks` text chunks of `type` ("zTXt" or "iTXt")
// before its image data, each inflating to 8 MiB.
inline std::string text_bomb_png(int chunks, const char* type) {
  const std::string png = black_png(64);
  const size_t afterHeader = 8 + 12 + 13;
  const std::string text = zeros_zlib(8);
  const std::string data = std::string(type) == "iTXt" ? std::string("Comment\0\x01\x00\0\0", 12) + text
                                                       : std::string("Comment\0\x00", 9) + text;
  const std::string one = png_chunk(type, data);
  std::string bomb = png.substr(0, afterHeader);
  for (int i = 0; i < chunks; ++i) bomb += one;
  return bomb + png.substr(afterHeader);
}

// A `side` x `side` PNG (8-bit RGB) whose image data inflates to `mib` MiB of zeros.
inline std::string image_data_bomb_png(uint32_t side, uint32_t mib) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += png_chunk("IHDR", png_be32(side) + png_be32(side) + std::string("\x08\x02\x00\x00\x00", 5));
  png += png_chunk("IDAT", zeros_zlib(mib));
  return png + png_chunk("IEND", "");
}

}  // namespace VantrelTest
