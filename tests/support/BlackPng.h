#pragma once
// A PNG of `side` x `side` black pixels, deflated row by row: a few kilobytes
// per thousand pixels square, however many it declares. Pictures that cost
// far more to decode than to store, for tests and benchmarks of decoders.
#include <zlib.h>

#include <cstdint>
#include <string>

namespace VantrelTest {

inline std::string black_png(uint32_t side) {
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&](const char* type, const std::string& data) {
    const std::string typed = std::string(type, 4) + data;
    png += be32(uint32_t(data.size())) + typed;
    png += be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
  };
  chunk("IHDR", be32(side) + be32(side) + std::string("\x08\x02\x00\x00\x00", 5));  // 8-bit RGB
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) return {};
  const std::string row(1 + 3 * size_t(side), '\0');  // filter 0, then the pixels
  std::string packed;
  char out[64 * 1024];
  for (uint32_t y = 0; y <= side; ++y) {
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

}  // namespace VantrelTest
