// Pictures as the SDK stand-in's loader takes them (criticalPng): what real
// encoders write is kept and draws the same; image data beyond what any of
// them writes for the pixels declared is refused, before it is inflated
// (more bytes or chunks) or as soon as it shows (more deflate blocks, more
// rows); a second header or palette is refused, and of the transparency
// chunks only the one the decoder takes reaches it, so that it has nothing
// to warn about; and whatever the file held, the decoder is handed the rows
// once, stored, so that its work follows the pixels declared.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/sdk/linux/PictureLoader.h"
#include "tests/support/BlackPng.h"
#include "tests/support/QtTestApplication.h"

namespace {

using namespace Vantrel::Platform;
using VantrelTest::EmptyBlock;
using VantrelTest::png_be32;
using VantrelTest::png_chunk;
using VantrelTest::PngEncoding;
using VantrelTest::PngRows;

// The most pixels a picture is decoded with: the advertisement's button.
constexpr int64_t kMostPixels = 680 * 832;

QImage decoded(const std::string& png) {
  QByteArray bytes = QByteArray::fromRawData(png.data(), qsizetype(png.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  reader.setAllocationLimit(64);
  return reader.read();
}

// What the toolkit prints while `png` is decoded (on this thread) into `image`.
std::vector<std::string>* printed = nullptr;
std::vector<std::string> decoderMessages(const std::string& png, QImage& image) {
  std::vector<std::string> messages;
  printed = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { printed->push_back(m.toStdString()); });
  image = decoded(png);
  qInstallMessageHandler(previous);
  printed = nullptr;
  return messages;
}

// The chunks of `png` but its header, image data and end: type and data.
std::vector<std::string> sideChunksOf(const std::string& png) {
  std::vector<std::string> out;
  for (size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
    const std::string type = png.substr(at + 4, 4);
    if (type != "IHDR" && type != "IDAT" && type != "IEND") out.push_back(type + png.substr(at + 8, length));
    at += 12 + length;
  }
  return out;
}

// `png` with `chunks` right after its header, or right before its end.
std::string afterHeader(const std::string& png, const std::string& chunks) {
  return png.substr(0, 33) + chunks + png.substr(33);
}
std::string beforeEnd(const std::string& png, const std::string& chunks) {
  return png.substr(0, png.size() - 12) + chunks + png.substr(png.size() - 12);
}

std::string repeated(const std::string& chunk, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += chunk;
  return out;
}

// The image data of `png`: its IDAT chunks and their bytes.
struct ImageData {
  int chunks = 0;
  size_t bytes = 0;
};
ImageData imageDataOf(const std::string& png) {
  ImageData out;
  for (size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
    if (png.compare(at + 4, 4, "IDAT") == 0) ++out.chunks, out.bytes += length;
    at += 12 + length;
  }
  return out;
}

// A picture Qt writes (libpng at its defaults) of `format`, noise in every channel.
std::string qtPng(int width, int height, QImage::Format format) {
  QImage image(width, height, format);
  uint32_t seed = 88172645u;
  for (int y = 0; y < height; ++y) {
    auto* line = image.scanLine(y);
    for (qsizetype x = 0; x < image.bytesPerLine(); ++x) {
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      line[x] = uchar(seed);
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "png");
  return bytes.toStdString();
}

PngEncoding encoding(int level, int memLevel = 8, int strategy = Z_DEFAULT_STRATEGY) {
  PngEncoding how;
  how.level = level;
  how.memLevel = memLevel;
  how.strategy = strategy;
  return how;
}

TEST(PictureLoaderTest, WhatEncodersWriteIsKeptAndDrawnTheSame) {
  VantrelTest::testApplication();
  auto encoded = [](uint32_t w, uint32_t h, int colour, int depth, bool interlaced, PngRows rows, PngEncoding how) {
    return [=] { return VantrelTest::encoded_png(w, h, colour, depth, interlaced, rows, how); };
  };
  PngEncoding rowByRow = encoding(6);
  rowByRow.rowFlush = Z_SYNC_FLUSH;
  rowByRow.chunkPerRow = true;
  PngEncoding storedRows = encoding(0);  // each row a stored block of its own, in a chunk of its own
  storedRows.rowFlush = Z_FULL_FLUSH;
  storedRows.chunkPerRow = true;
  PngEncoding smallWindow = encoding(9);
  smallWindow.windowBits = 9;
  PngEncoding smallChunks = encoding(6);
  smallChunks.chunkBytes = 256;
  struct Case {
    const char* name;
    std::function<std::string()> file;
  } cases[] = {
      {"512 x 512 RGB noise, stored", encoded(512, 512, 2, 8, false, PngRows::Noise, encoding(0))},
      {"680 x 832 RGBA of 16 bits, noise, stored", encoded(680, 832, 6, 16, false, PngRows::Noise, encoding(0))},
      {"512 x 512 RGB noise, fixed codes", encoded(512, 512, 2, 8, false, PngRows::Noise, encoding(9, 8, Z_FIXED))},
      {"256 x 256 RGBA noise, Huffman codes alone", encoded(256, 256, 6, 8, false, PngRows::Noise, encoding(1, 8, Z_HUFFMAN_ONLY))},
      {"512 x 512 RGB gradient, level 9", encoded(512, 512, 2, 8, false, PngRows::Gradient, encoding(9))},
      {"512 x 512 grey gradient, least memory", encoded(512, 512, 0, 8, false, PngRows::Gradient, encoding(6, 1))},
      {"512 x 512 grey noise, least memory", encoded(512, 512, 0, 8, false, PngRows::Noise, encoding(6, 1))},
      {"512 x 512 RGB gradient, runs", encoded(512, 512, 2, 8, false, PngRows::Gradient, encoding(6, 9, Z_RLE))},
      {"300 x 300 RGB noise, 512-byte window", encoded(300, 300, 2, 8, false, PngRows::Noise, smallWindow)},
      {"512 x 512 grey gradient, flushed and chunked row by row",
       encoded(512, 512, 0, 8, false, PngRows::Gradient, rowByRow)},
      {"1 x 4096 grey noise, stored row by row", encoded(1, 4096, 0, 8, false, PngRows::Noise, storedRows)},
      {"512 x 512 RGB noise in 256-byte chunks", encoded(512, 512, 2, 8, false, PngRows::Noise, smallChunks)},
      {"512 x 512 RGBA gradient, interlaced", encoded(512, 512, 6, 8, true, PngRows::Gradient, encoding(6))},
      {"511 x 509 RGB noise, interlaced, stored", encoded(511, 509, 2, 8, true, PngRows::Noise, encoding(0))},
      {"16 x 16 palette noise", encoded(16, 16, 3, 8, false, PngRows::Noise, encoding(9))},
      {"100 x 100 of 1 bit, noise, stored", encoded(100, 100, 0, 1, false, PngRows::Noise, encoding(0))},
      {"Qt: 512 x 512 RGB noise", [] { return qtPng(512, 512, QImage::Format_RGB888); }},
      {"Qt: 64 x 64 palette with transparency",
       [] {
         QImage image(64, 64, QImage::Format_Indexed8);
         QList<QRgb> colours;
         for (int i = 0; i < 256; ++i) colours.append(qRgba(i, 255 - i, i / 2, i));
         image.setColorTable(colours);
         for (int y = 0; y < 64; ++y) std::memset(image.scanLine(y), y * 4, 64);
         QByteArray bytes;
         QBuffer buffer(&bytes);
         buffer.open(QIODevice::WriteOnly);
         image.save(&buffer, "png");
         return bytes.toStdString();
       }},
      {"Qt: 680 x 832 RGBA of 16 bits, noise", [] { return qtPng(680, 832, QImage::Format_RGBA64); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file();
    const QImage original = decoded(file);
    ASSERT_FALSE(original.isNull());
    std::string why;
    const std::optional<std::string> kept = criticalPng(file, kMostPixels, &why);
    ASSERT_TRUE(kept) << why;
    EXPECT_EQ(decoded(*kept), original);
  }
}

// A 512 x 512 grey picture takes 262,656 bytes of rows (a filter byte each):
// an encoder writes at most about 321 KB of image data for it, in at most
// 5,144 deflate blocks, 529 of them dynamic.
TEST(PictureLoaderTest, ImageDataBeyondWhatEncodersWriteIsRefused) {
  constexpr const char* kBytes = "holds more image data than an encoder writes for its pixels";
  constexpr const char* kChunks = "holds its image data in more chunks than an encoder writes";
  constexpr const char* kBlocks = "holds more deflate blocks than an encoder writes for its pixels";
  auto blocks = [](EmptyBlock kind, size_t count) {
    return [=] { return VantrelTest::empty_blocks_png(512, 512, 0, 8, kind, count); };
  };
  struct Case {
    const char* name;
    std::function<std::string()> file;
    const char* why;
  } cases[] = {
      // Refused before anything is inflated.
      {"30,000 empty dynamic blocks (345 KB)", blocks(EmptyBlock::Dynamic, 30'000), kBytes},
      {"300,000 empty fixed blocks (375 KB)", blocks(EmptyBlock::Fixed, 300'000), kBytes},
      {"20,000 empty stored blocks (100 KB)", blocks(EmptyBlock::Stored, 20'000), kBytes},
      {"the largest file of empty dynamic blocks (8 MiB)", blocks(EmptyBlock::Dynamic, 700'000), kBytes},
      {"512 x 512 RGB inflating to 1 GiB (1 MB)", [] { return VantrelTest::image_data_bomb_png(512, 1024); }, kBytes},
      {"image data in 1-byte chunks",
       [] {
         PngEncoding how;
         how.chunkBytes = 1;
         return VantrelTest::encoded_png(64, 64, 0, 8, false, PngRows::Noise, how);
       },
       kChunks},
      // Refused as soon as inflating shows it.
      {"1,000 empty dynamic blocks (12 KB)", blocks(EmptyBlock::Dynamic, 1'000), kBlocks},
      {"6,000 empty fixed blocks (8 KB)", blocks(EmptyBlock::Fixed, 6'000), kBlocks},
      {"rows for twice the height declared",
       [] {
         std::string png = VantrelTest::encoded_png(64, 128, 0, 8, false, PngRows::Gradient, PngEncoding());
         return png.substr(0, 8) + VantrelTest::png_chunk("IHDR", png.substr(16, 4) + VantrelTest::png_be32(64) + png.substr(24, 5)) +
                png.substr(33);
       },
       "holds more image data than its pixels take"},
      {"a damaged checksum",
       [] {
         std::string png = VantrelTest::encoded_png(64, 64, 0, 8, false, PngRows::Noise, PngEncoding());
         png[png.find("IDAT") + 10] ^= 1;
         return png;
       },
       "has damaged image data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(criticalPng(c.file(), kMostPixels, &why));
    EXPECT_EQ(why, c.why);
  }
}

// Whatever the file held, within the budget, the decoder is handed the rows
// in one chunk of stored blocks, to copy: its work follows the pixels.
TEST(PictureLoaderTest, TheDecoderGetsTheRowsStoredInOneChunk) {
  VantrelTest::testApplication();
  constexpr size_t kRows = 512 * (1 + 512);  // 512 x 512 grey
  PngEncoding smallChunks;
  smallChunks.level = 9;
  smallChunks.chunkBytes = 256;
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"500 empty dynamic blocks", VantrelTest::empty_blocks_png(512, 512, 0, 8, EmptyBlock::Dynamic, 500)},
      {"2,000 empty fixed blocks", VantrelTest::empty_blocks_png(512, 512, 0, 8, EmptyBlock::Fixed, 2'000)},
      {"a gradient at level 9 in 256-byte chunks",
       VantrelTest::encoded_png(512, 512, 0, 8, false, PngRows::Gradient, smallChunks)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const std::optional<std::string> kept = criticalPng(c.file, kMostPixels, &why);
    ASSERT_TRUE(kept) << why;
    const ImageData data = imageDataOf(*kept);
    EXPECT_EQ(data.chunks, 1);
    // The zlib header, the rows with 5 bytes a stored block, the checksum.
    EXPECT_EQ(data.bytes, 2 + kRows + 5 * ((kRows + 65534) / 65535) + 4);
    EXPECT_EQ(decoded(*kept), decoded(c.file));
  }
}

// An encoder writes one header and at most one palette; the decoder refuses
// a picture with more, but on standard error, so it never sees one.
TEST(PictureLoaderTest, ASecondHeaderOrPaletteIsRefused) {
  constexpr const char* kHeader = "has more than one header";
  constexpr const char* kPalette = "has more than one palette";
  const std::string header =
      png_chunk("IHDR", png_be32(1) + png_be32(1) + std::string{'\x08', '\x03', '\0', '\0', '\0'});
  const std::string palette = png_chunk("PLTE", std::string("\0\xff\0", 3));
  const std::string rgb = VantrelTest::encoded_png(16, 16, 2, 8, false, PngRows::Gradient, PngEncoding());
  const std::string grey = VantrelTest::encoded_png(16, 16, 0, 8, false, PngRows::Gradient, PngEncoding());
  struct Case {
    const char* name;
    std::string file;
    const char* why;
  } cases[] = {
      {"a second header after the palette", VantrelTest::stuffed_png(header, 1), kHeader},
      {"an RGB picture's header again after its image data", beforeEnd(rgb, png_chunk("IHDR", rgb.substr(16, 13))),
       kHeader},
      {"a second palette", VantrelTest::stuffed_png(palette, 1), kPalette},
      {"559,000 palettes (8 MiB)", VantrelTest::stuffed_png(palette, 559'000), kPalette},
      {"an RGB picture's second palette after its image data", beforeEnd(afterHeader(rgb, palette), palette), kPalette},
      {"a grey picture's two palettes", afterHeader(grey, palette + palette), kPalette},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(criticalPng(c.file, kMostPixels, &why));
    EXPECT_EQ(why, c.why);
  }
}

// The decoder takes the first transparency chunk that fits the picture and
// warns about every other one (a line each, whatever their number), and
// ignores a grey picture's palette with a warning: the picture keeps only
// what the decoder takes, and draws the same without a word from it.
TEST(PictureLoaderTest, OnlyWhatTheDecoderTakesReachesIt) {
  VantrelTest::testApplication();
  const auto trns = [](const std::string& data) { return png_chunk("tRNS", data); };
  std::string damaged = trns("\x40");
  damaged.back() ^= 1;
  const std::string red = std::string("PLTE\xff\0\0", 7);
  const std::string grey = VantrelTest::encoded_png(16, 16, 0, 8, false, PngRows::Gradient, PngEncoding());
  const std::string grey1 = VantrelTest::encoded_png(16, 16, 0, 1, false, PngRows::Noise, PngEncoding());
  const std::string rgb = VantrelTest::encoded_png(16, 16, 2, 8, false, PngRows::Gradient, PngEncoding());
  const std::string rgba = VantrelTest::encoded_png(16, 16, 6, 8, false, PngRows::Gradient, PngEncoding());
  const std::string key = std::string("\0\x10\0\x20\0\x30", 6);
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> kept;  // its chunks but header, image data and end
  } cases[] = {
      {"1,000 one-byte tRNS", VantrelTest::stuffed_png(trns("\x80"), 1000), {red, "tRNS\x80"}},
      {"an empty tRNS, then one that fits", VantrelTest::stuffed_png(trns("") + trns("\x40"), 1), {red, "tRNS\x40"}},
      {"a tRNS longer than the palette, then one that fits",
       VantrelTest::stuffed_png(trns("\x40\x40") + trns("\x20"), 1),
       {red, "tRNS\x20"}},
      {"a damaged tRNS, then a sound one", VantrelTest::stuffed_png(damaged + trns("\x20"), 1), {red, "tRNS\x20"}},
      {"a tRNS before the palette, then one after",
       afterHeader(VantrelTest::stuffed_png(trns("\x20"), 1), trns("\x40")),
       {red, "tRNS\x20"}},
      {"a tRNS after the image data",
       beforeEnd(VantrelTest::stuffed_png(trns("\x40"), 1), trns("\x20")),
       {red, "tRNS\x40"}},
      {"a grey picture's 1,000 tRNS",
       afterHeader(grey, repeated(trns(std::string("\0\x10", 2)), 1000)),
       {std::string("tRNS\0\x10", 6)}},
      {"a 1-bit grey picture's tRNS beyond its samples, then one within",
       afterHeader(grey1, trns(std::string("\0\x05", 2)) + trns(std::string("\0\x01", 2))),
       {}},
      {"an RGB picture's tRNS of a grey one, then its own",
       afterHeader(rgb, trns(std::string("\0\x10", 2)) + trns(key)),
       {"tRNS" + key}},
      {"an RGBA picture's tRNS", afterHeader(rgba, trns(key)), {}},
      {"a grey picture's palette", afterHeader(grey, png_chunk("PLTE", std::string(6, '\x7f'))), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const std::optional<std::string> kept = criticalPng(c.file, kMostPixels, &why);
    ASSERT_TRUE(kept) << why;
    EXPECT_EQ(sideChunksOf(*kept), c.kept);
    QImage fromKept, fromFile;
    EXPECT_EQ(decoderMessages(*kept, fromKept), std::vector<std::string>());
    decoderMessages(c.file, fromFile);
    ASSERT_FALSE(fromKept.isNull());
    EXPECT_EQ(fromKept.convertToFormat(QImage::Format_ARGB32), fromFile.convertToFormat(QImage::Format_ARGB32));
  }
}

}  // namespace
