#pragma once
// Pictures for tests and benchmarks of decoders: black_png, a PNG of `side` x
// `side` black pixels deflated row by row (a few kilobytes per thousand pixels
// square, however many it declares); noise_png, as many random pixels, which
// hardly compress (a photograph's decoding cost); text_bomb_png, a small black
// PNG carrying compressed text chunks that each inflate to 8 MiB;
// image_data_bomb_png, a PNG whose image data inflates to far more than its
// pixels take; encoded_png, a picture as an encoder with the settings given
// writes it; empty_blocks_png, a valid picture whose rows follow empty
// deflate blocks; stuffed_png, a 1 x 1 picture holding copies of one chunk.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// What a picture's rows hold: random bytes (a photograph's noise, which hardly
// compresses) or a gradient (a drawing's, which compresses well).
enum class PngRows { Noise, Gradient };

// The rows a `width` x `height` PNG of `bitsPerPixel` inflates to, each with
// its filter byte (0), every Adam7 pass's when `interlaced`; where each row
// ends goes to `ends`.
inline std::string png_rows(uint32_t width, uint32_t height, uint32_t bitsPerPixel, bool interlaced, PngRows content,
                            std::vector<size_t>* ends = nullptr) {
  static constexpr uint32_t kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static constexpr uint32_t kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  std::string rows;
  uint32_t seed = 2463534242u;
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const uint32_t x0 = interlaced ? kStart[pass][0] : 0, y0 = interlaced ? kStart[pass][1] : 0;
    const uint32_t dx = interlaced ? kStep[pass][0] : 1, dy = interlaced ? kStep[pass][1] : 1;
    const uint32_t w = width > x0 ? (width - x0 + dx - 1) / dx : 0, h = height > y0 ? (height - y0 + dy - 1) / dy : 0;
    if (w == 0) continue;
    const size_t bytes = (size_t(w) * bitsPerPixel + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) {
      rows += '\0';
      for (size_t x = 0; x < bytes; ++x) {
        if (content == PngRows::Noise) {
          seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
          rows += char(seed);
        } else {
          rows += char((x * 3 + y) & 0xff);
        }
      }
      if (ends) ends->push_back(rows.size());
    }
  }
  return rows;
}

// How an encoder deflates a picture's rows: zlib's level, memory level,
// window and strategy; a flush after every row (Z_NO_FLUSH: none); and the
// image data in chunks of at most `chunkBytes`, or one chunk a row.
struct PngEncoding {
  int level = 6;
  int memLevel = 8;
  int windowBits = 15;
  int strategy = Z_DEFAULT_STRATEGY;
  int rowFlush = Z_NO_FLUSH;
  size_t chunkBytes = 8192;
  bool chunkPerRow = false;
};

// A `width` x `height` PNG of `colourType` and `depth` as an encoder with the
// settings `how` writes it (a palette picture gets a palette of 256 greys).
inline std::string encoded_png(uint32_t width, uint32_t height, int colourType, int depth, bool interlaced,
                               PngRows content, const PngEncoding& how) {
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  std::vector<size_t> ends;
  const std::string rows = png_rows(width, height, uint32_t(kChannels[colourType] * depth), interlaced, content, &ends);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += png_chunk("IHDR", png_be32(width) + png_be32(height) +
                               std::string{char(depth), char(colourType), '\0', '\0', char(interlaced ? 1 : 0)});
  if (colourType == 3) {
    std::string palette;
    for (int i = 0; i < 256; ++i) palette += std::string(3, char(i));
    png += png_chunk("PLTE", palette);
  }
  z_stream z{};
  if (deflateInit2(&z, how.level, Z_DEFLATED, how.windowBits, how.memLevel, how.strategy) != Z_OK) return {};
  std::string pending;  // deflated, not yet in a chunk
  auto put = [&](bool rowEnd) {
    while (pending.size() >= how.chunkBytes || (rowEnd && how.chunkPerRow && !pending.empty())) {
      const size_t n = how.chunkPerRow ? pending.size() : how.chunkBytes;
      png += png_chunk("IDAT", pending.substr(0, n));
      pending.erase(0, n);
    }
  };
  char out[64 * 1024];
  size_t at = 0;
  for (size_t row = 0; row <= ends.size(); ++row) {
    const bool last = row == ends.size();
    const size_t end = last ? rows.size() : ends[row];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data() + at));
    z.avail_in = uInt(end - at);
    at = end;
    const int flush = last ? Z_FINISH : how.rowFlush;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      rc = deflate(&z, flush);
      pending.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    put(!last);
  }
  deflateEnd(&z);
  if (!pending.empty()) png += png_chunk("IDAT", pending);
  return png + png_chunk("IEND", "");
}

// Deflate's bits, least significant first; Huffman codes go most significant
// bit first.
struct DeflateBits {
  std::string out;
  uint32_t held = 0;
  int count = 0;
  void put(uint32_t value, int bits) {
    held |= value << count;
    count += bits;
    for (; count >= 8; count -= 8, held >>= 8) out += char(held & 0xff);
  }
  void code(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) put((value >> i) & 1, 1);
  }
  void align() {
    if (count) put(0, 8 - count);
  }
};

enum class EmptyBlock { Stored, Fixed, Dynamic };

// One deflate block that gives nothing: stored (5 bytes), with the fixed
// codes (10 bits), or with codes of its own (a dynamic block's header, 92
// bits, and its end).
inline void empty_block(DeflateBits& bits, EmptyBlock kind) {
  switch (kind) {
    case EmptyBlock::Stored:
      bits.put(0, 3);
      bits.align();
      bits.put(0, 16);
      bits.put(0xffff, 16);
      break;
    case EmptyBlock::Fixed:
      bits.put(1 << 1, 3);
      bits.code(0, 7);  // the end of the block
      break;
    case EmptyBlock::Dynamic: {
      bits.put(2 << 1, 3);
      bits.put(0, 5);  // 257 literal/length codes
      bits.put(0, 5);  // 1 distance code
      bits.put(14, 4);  // 18 code length codes, in their order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
      for (int length : {0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}) bits.put(uint32_t(length), 3);
      // Code lengths: 18 is "0", 0 is "10", 1 is "11". 256 zeros, then the end of block's 1, then the distance's 0.
      bits.code(0, 1), bits.put(127, 7);
      bits.code(0, 1), bits.put(107, 7);
      bits.code(3, 2);
      bits.code(2, 2);
      bits.code(0, 1);  // the end of the block
      break;
    }
  }
}

// A valid `width` x `height` PNG of `colourType` and `depth` (black rows,
// stored) whose image data starts with `count` empty blocks of `kind`, in
// chunks of at most `chunkBytes`.
inline std::string empty_blocks_png(uint32_t width, uint32_t height, int colourType, int depth, EmptyBlock kind,
                                    size_t count, size_t chunkBytes = size_t(1) << 20) {
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const size_t rowBytes = 1 + (size_t(width) * size_t(kChannels[colourType] * depth) + 7) / 8;
  const std::string rows(rowBytes * height, '\0');
  DeflateBits bits;
  bits.out = "\x78\x01";
  for (size_t i = 0; i < count; ++i) empty_block(bits, kind);
  for (size_t at = 0; at < rows.size();) {
    const size_t n = std::min<size_t>(65535, rows.size() - at);
    bits.put(at + n == rows.size() ? 1 : 0, 3);
    bits.align();
    bits.put(uint32_t(n), 16);
    bits.put(uint32_t(~n & 0xffff), 16);
    bits.out.append(rows, at, n);
    at += n;
  }
  const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(rows.data()), uInt(rows.size()));
  const std::string data = bits.out + png_be32(uint32_t(adler));
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += png_chunk("IHDR", png_be32(width) + png_be32(height) + std::string{char(depth), char(colourType), '\0', '\0', '\0'});
  for (size_t at = 0; at < data.size(); at += chunkBytes) png += png_chunk("IDAT", data.substr(at, chunkBytes));
  return png + png_chunk("IEND", "");
}

// A 1 x 1 palette picture (one entry, red) with `count` copies of `chunk` (a
// whole chunk, as png_chunk makes it) after its palette, before its image data.
inline std::string stuffed_png(const std::string& chunk, size_t count) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += png_chunk("IHDR", png_be32(1) + png_be32(1) + std::string{'\x08', '\x03', '\0', '\0', '\0'});
  png += png_chunk("PLTE", std::string("\xff\0\0", 3));
  png.reserve(png.size() + count * chunk.size() + 64);
  for (size_t i = 0; i < count; ++i) png += chunk;
  const std::string row(2, '\0');  // the filter byte and entry 0
  uLongf size = compressBound(uLong(row.size()));
  std::string data(size, '\0');
  compress(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(row.data()), uLong(row.size()));
  data.resize(size);
  return png + png_chunk("IDAT", data) + png_chunk("IEND", "");
}

}  // namespace VantrelTest
