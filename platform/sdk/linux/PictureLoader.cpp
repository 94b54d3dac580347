#include "platform/sdk/linux/PictureLoader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Vantrel::Platform {
namespace {

inline constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
inline constexpr size_t kSignatureSize = 8;

uint32_t be32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The most image data a real encoder writes for `raw` bytes of rows in
// `rows` rows (every pass's), with room to spare; anything more is refused
// before it is inflated, so a picture's decoding work follows its declared
// pixels, whatever its file holds.
//
// A deflate block either stores its bytes (5 bytes of header a block) or
// codes them, where fixed codes take at most 9 bits a byte; a dynamic block
// is chosen only when it comes out smaller than both. The zlib stream adds
// 2 bytes before and 4 after. zlib ends a block every 16,383 symbols at its
// usual memory level and every 127 at its least, a stored one at most every
// 65,535 bytes; encoders that flush every row, or store each row in a block
// of its own, add up to two a row. Dynamic blocks build decoding tables,
// the costliest work a few bytes can ask for, and an encoder writes one only
// where its header pays for itself: at its usual memory level zlib writes
// one per 16 KiB of rows or more. One per 512 bytes of rows refuses only
// drawings zlib deflates at its least memory levels (1 to 3), or flushing
// rows shorter than that, and keeps a picture of empty dynamic blocks to
// about the work its pixels take.
// IDAT chunks are at least a few kilobytes (8 KiB from libpng), or one a row.
struct ImageDataBudget {
  uint64_t raw = 0;
  uint64_t rows = 0;
  uint64_t blocks() const { return 16 + 2 * rows + raw / 64; }
  uint64_t dynamicBlocks() const { return 16 + raw / 512; }
  uint64_t bytes() const { return raw + raw / 8 + 5 * blocks() + 64; }
  uint64_t chunks() const { return 16 + rows + bytes() / 256; }
};

// The budget of a `width` x `height` PNG's image data: its rows (Adam7's
// seven passes when interlaced), each with its filter byte.
ImageDataBudget budgetOf(uint64_t width, uint64_t height, uint64_t bitsPerPixel, bool interlaced) {
  ImageDataBudget budget;
  auto add = [&](uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) return;
    budget.raw += h * (1 + (w * bitsPerPixel + 7) / 8);
    budget.rows += h;
  };
  if (!interlaced) {
    add(width, height);
    return budget;
  }
  static constexpr int kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static constexpr int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  for (int p = 0; p < 7; ++p) {
    const uint64_t w = width > uint64_t(kStart[p][0]) ? (width - kStart[p][0] + kStep[p][0] - 1) / kStep[p][0] : 0;
    const uint64_t h = height > uint64_t(kStart[p][1]) ? (height - kStart[p][1] + kStep[p][1] - 1) / kStep[p][1] : 0;
    add(w, h);
  }
  return budget;
}

// The type of the deflate block whose header starts where inflate stopped at
// a block boundary (Z_BLOCK): its first bits are the unused high bits of the
// last byte taken, then the next byte's. -1 when they are not there yet.
int nextBlockType(const z_stream& z) {
  const unsigned unused = unsigned(z.data_type) & 7;
  unsigned bits = unused ? unsigned(z.next_in[-1]) >> (8 - unused) : 0;
  if (unused < 3) {
    if (z.avail_in == 0) return -1;
    bits |= unsigned(z.next_in[0]) << unused;
  }
  return int(bits >> 1) & 3;
}

// The rows `data` (one zlib stream) inflates to, when it is within `budget`:
// no more bytes than the declared pixels take, no more blocks than an
// encoder writes, stopping as soon as it would go beyond. A stream cut short
// gives what it holds (`whole` false; the decoder draws what it can).
// Otherwise none, with the reason in `why`.
std::optional<std::string> inflateWithin(const std::string& data, const ImageDataBudget& budget, bool& whole,
                                         uLong& adler, const char*& why) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    why = "cannot be inflated now";
    return std::nullopt;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  std::string rows(budget.raw + 1, '\0');  // one more: a stream giving more stops there
  z.next_out = reinterpret_cast<Bytef*>(rows.data());
  z.avail_out = uInt(rows.size());
  uint64_t blocks = 0, dynamic = 0;
  int rc = Z_OK;
  why = nullptr;
  while (!why) {
    rc = inflate(&z, Z_BLOCK);
    if (z.total_out > budget.raw) {
      why = "holds more image data than its pixels take";
    } else if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_in == 0)) {
      break;
    } else if (rc != Z_OK) {
      why = "has damaged image data";
    } else if ((z.data_type & 128) && !(z.data_type & 64)) {  // the next block starts
      const int type = nextBlockType(z);
      if (++blocks > budget.blocks() || (type == 2 && ++dynamic > budget.dynamicBlocks()))
        why = "holds more deflate blocks than an encoder writes for its pixels";
    }
  }
  rows.resize(z.total_out);
  whole = rc == Z_STREAM_END;
  adler = z.adler;
  inflateEnd(&z);
  if (why) return std::nullopt;
  return rows;
}

// One chunk as a PNG holds it: length, type, data, CRC.
std::string chunk(const char* type, const std::string& data) {
  std::string out;
  out.reserve(12 + data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += char(uint32_t(data.size()) >> shift);
  out.append(type, 4).append(data);
  const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4),
                          reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out += char(uint32_t(crc) >> shift);
  return out;
}

// `rows` as one zlib stream of stored blocks, which a decoder copies rather
// than decodes; ending as a stream does (last block, checksum) when `whole`.
std::string storedStream(const std::string& rows, bool whole, uLong adler) {
  static constexpr size_t kMostStored = 65535;
  std::string out("\x78\x01", 2);
  size_t at = 0;
  do {
    const size_t n = std::min(kMostStored, rows.size() - at);
    const bool last = whole && at + n == rows.size();
    if (n == 0 && !last) break;
    out += char(last ? 1 : 0);
    out += char(n & 0xff), out += char(n >> 8), out += char(~n & 0xff), out += char((~n >> 8) & 0xff);
    out.append(rows, at, n);
    at += n;
  } while (at < rows.size());
  if (whole)
    for (int shift = 24; shift >= 0; shift -= 8) out += char(uint32_t(adler) >> shift);
  return out;
}

// What the decoder makes of a picture's transparency chunk (`data`, met
// before the image data, after `paletteEntries` entries of palette, if any):
// it takes the first one that fits the picture and warns about every other
// one, so the picture keeps that one alone. Samples beyond the bit depth are
// taken with a warning too, but match no pixel: such a chunk is not kept.
enum class Transparency { Ignored, TakenMatchingNothing, Taken };
Transparency transparencyOf(std::string_view data, unsigned colour, unsigned depth, size_t paletteEntries) {
  const auto sample = [&](size_t i) { return unsigned(uint8_t(data[2 * i])) << 8 | uint8_t(data[2 * i + 1]); };
  const unsigned most = depth < 16 ? (1u << depth) - 1 : 0xffff;
  switch (colour) {
    case 0:
      if (data.size() != 2) return Transparency::Ignored;
      return sample(0) > most ? Transparency::TakenMatchingNothing : Transparency::Taken;
    case 2:
      if (data.size() != 6) return Transparency::Ignored;
      return std::max({sample(0), sample(1), sample(2)}) > most ? Transparency::TakenMatchingNothing
                                                                : Transparency::Taken;
    case 3: return data.empty() || data.size() > paletteEntries ? Transparency::Ignored : Transparency::Taken;
    default: return Transparency::Ignored;  // an alpha channel of its own
  }
}

}  // namespace

std::optional<std::string> criticalPng(const std::string& bytes, int64_t maxPixels, std::string* why) {
  auto refuse = [&](const char* reason) {
    *why = reason;
    return std::nullopt;
  };
  // Whether the chunk at `at` has a sound checksum.
  auto soundAt = [&](size_t at, uint32_t length) {
    return crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), uInt(4 + length)) ==
           be32(bytes, at + 8 + length);
  };
  if (bytes.size() < kSignatureSize || std::memcmp(bytes.data(), kSignature, kSignatureSize) != 0)
    return refuse("is not a PNG picture");
  std::string kept(bytes, 0, kSignatureSize);
  std::string data;  // the image data, within its budget
  ImageDataBudget budget;
  uint64_t idats = 0;
  size_t idatAt = 0;  // where in `kept` the image data goes
  unsigned depth = 0, colour = 0;
  std::optional<size_t> paletteEntries;  // once the palette is met
  bool transparencyTaken = false;
  bool ended = false;
  for (size_t at = kSignatureSize; !ended;) {
    if (bytes.size() - at < 12) return refuse("is cut short");
    const uint32_t length = be32(bytes, at);
    if (length > 0x7fffffffu || length > bytes.size() - at - 12) return refuse("has a chunk longer than the file");
    const std::string_view type = std::string_view(bytes).substr(at + 4, 4);
    const size_t whole = 12 + size_t(length);
    if (at == kSignatureSize) {
      if (type != "IHDR" || length != 13) return refuse("does not start with its header");
      const uint64_t width = be32(bytes, at + 8), height = be32(bytes, at + 12);
      depth = static_cast<unsigned char>(bytes[at + 16]);
      colour = static_cast<unsigned char>(bytes[at + 17]);
      const bool interlaced = bytes[at + 20] != 0;
      static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      const int channels = colour < 7 ? kChannels[colour] : 0;
      if (width == 0 || height == 0 || channels == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
        return refuse("declares no picture it could hold");
      if (width * height > uint64_t(maxPixels)) return refuse("declares too many pixels");
      budget = budgetOf(width, height, uint64_t(channels) * depth, interlaced);
    }
    if (type == "IDAT") {
      // Counted before anything is inflated: the decoder never meets more than an encoder writes.
      if (++idats > budget.chunks()) return refuse("holds its image data in more chunks than an encoder writes");
      if (data.size() + length > budget.bytes()) return refuse("holds more image data than an encoder writes for its pixels");
      // Its chunks' checksums are checked here: the decoder sees the data in one chunk of ours.
      if (!soundAt(at, length)) return refuse("has damaged image data");
      if (idats == 1) idatAt = kept.size();
      data.append(bytes, at + 8, length);
    } else if (type == "IHDR") {
      // The decoder refuses a second header or palette too, but tells so on
      // standard error, past the toolkit's messages: it never sees one.
      if (at != kSignatureSize) return refuse("has more than one header");
      kept.append(bytes, at, whole);
    } else if (type == "PLTE") {
      if (paletteEntries) return refuse("has more than one palette");
      paletteEntries = std::min<size_t>(length / 3, colour == 3 ? size_t(1) << depth : 256);
      // A grey picture's, or one after the image data, the decoder ignores with a warning.
      if ((colour & 2) && idats == 0) kept.append(bytes, at, whole);
    } else if (type == "tRNS") {
      // However many there are, the decoder sees one at most: the first it would take.
      const bool considered =
          !transparencyTaken && idats == 0 && (colour != 3 || paletteEntries) && soundAt(at, length);
      const Transparency use = considered ? transparencyOf(std::string_view(bytes).substr(at + 8, length), colour,
                                                           depth, paletteEntries.value_or(0))
                                          : Transparency::Ignored;
      transparencyTaken = transparencyTaken || use != Transparency::Ignored;
      if (use == Transparency::Taken) kept.append(bytes, at, whole);
    } else if (type == "IEND") {
      kept.append(bytes, at, whole);
    } else if (type[0] >= 'A' && type[0] <= 'Z') {
      return refuse("has a critical chunk no decoder knows");
    }
    ended = type == "IEND";
    at += whole;
  }
  if (data.empty()) return refuse("has no image data");
  bool complete = false;
  uLong adler = 0;
  const char* reason = nullptr;
  const std::optional<std::string> rows = inflateWithin(data, budget, complete, adler, reason);
  if (!rows) return refuse(reason);
  // Inflated once here; the decoder copies the rows from stored blocks.
  kept.insert(idatAt, chunk("IDAT", storedStream(*rows, complete, adler)));
  return kept;
}

PictureLoader::PictureLoader(std::shared_ptr<Scheduler> scheduler, int threads) : scheduler_(std::move(scheduler)) {
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { work(); });
}

PictureLoader::~PictureLoader() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

std::optional<QImage> PictureLoader::request(const std::string& key, Job job, Ready ready, bool first) {
  bool queued = false;
  {
    MutexLock lock(mutex_);
    auto [it, added] = entries_.try_emplace(key);
    if (it->second.image) return it->second.image;
    if (ready) it->second.waiting.push_back(std::move(ready));
    if (added) {
      if (first) {
        queue_.emplace_front(key, std::move(job));
      } else {
        queue_.emplace_back(key, std::move(job));
      }
      queued = true;
    }
  }
  if (queued) wake_.notify_one();
  return std::nullopt;
}

void PictureLoader::forgetDecoded() {
  MutexLock lock(mutex_);
  std::erase_if(entries_, [](const auto& e) { return e.second.image.has_value(); });
}

void PictureLoader::work() {
  for (;;) {
    std::pair<std::string, Job> next;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty()) wake_.wait(lock.native());
      if (stopping_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    QImage image = next.second();
    std::vector<Ready> waiting;
    {
      MutexLock lock(mutex_);
      Entry& entry = entries_[next.first];
      entry.image = image;
      waiting.swap(entry.waiting);
    }
    if (waiting.empty()) continue;
    scheduler_->post([alive = std::weak_ptr<int>(alive_), waiting = std::move(waiting), image = std::move(image)] {
      if (!alive.lock()) return;
      for (const Ready& ready : waiting) ready(image);
    });
  }
}

}  // namespace Vantrel::Platform
