#include "platform/sdk/linux/PictureLoader.h"

#include <zlib.h>

#include <cstring>

namespace Vantrel::Platform {
namespace {

inline constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
inline constexpr size_t kSignatureSize = 8;

uint32_t be32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The bytes the image data of a `width` x `height` PNG inflates to: each row
// of each pass (Adam7's seven when interlaced) with its filter byte.
uint64_t inflatedSize(uint64_t width, uint64_t height, uint64_t bitsPerPixel, bool interlaced) {
  auto rows = [&](uint64_t w, uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8); };
  if (!interlaced) return rows(width, height);
  static constexpr int kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static constexpr int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  uint64_t total = 0;
  for (int p = 0; p < 7; ++p) {
    const uint64_t w = width > uint64_t(kStart[p][0]) ? (width - kStart[p][0] + kStep[p][0] - 1) / kStep[p][0] : 0;
    const uint64_t h = height > uint64_t(kStart[p][1]) ? (height - kStart[p][1] + kStep[p][1] - 1) / kStep[p][1] : 0;
    total += rows(w, h);
  }
  return total;
}

// Whether `data` is one zlib stream that inflates to at most `most` bytes;
// stops as soon as it would give more, so a bomb costs only `most`.
bool inflatesWithin(const std::string& data, uint64_t most) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  unsigned char out[64 * 1024];
  uint64_t total = 0;
  int rc = Z_OK;
  while (rc == Z_OK && total <= most) {
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    total += sizeof out - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short: the decoder says what it can
  }
  inflateEnd(&z);
  return total <= most && (rc == Z_STREAM_END || rc == Z_BUF_ERROR);
}

}  // namespace

std::optional<std::string> criticalPng(const std::string& bytes, int64_t maxPixels, std::string* why) {
  auto refuse = [&](const char* reason) {
    *why = reason;
    return std::nullopt;
  };
  if (bytes.size() < kSignatureSize || std::memcmp(bytes.data(), kSignature, kSignatureSize) != 0)
    return refuse("is not a PNG picture");
  std::string kept(bytes, 0, kSignatureSize);
  std::string data;  // the image data, for its budget
  uint64_t expected = 0;
  bool ended = false;
  for (size_t at = kSignatureSize; !ended;) {
    if (bytes.size() - at < 12) return refuse("is cut short");
    const uint32_t length = be32(bytes, at);
    if (length > 0x7fffffffu || length > bytes.size() - at - 12) return refuse("has a chunk longer than the file");
    const std::string type = bytes.substr(at + 4, 4);
    const size_t whole = 12 + size_t(length);
    if (at == kSignatureSize) {
      if (type != "IHDR" || length != 13) return refuse("does not start with its header");
      const uint64_t width = be32(bytes, at + 8), height = be32(bytes, at + 12);
      const unsigned depth = static_cast<unsigned char>(bytes[at + 16]);
      const unsigned colour = static_cast<unsigned char>(bytes[at + 17]);
      const bool interlaced = bytes[at + 20] != 0;
      static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      const int channels = colour < 7 ? kChannels[colour] : 0;
      if (width == 0 || height == 0 || channels == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
        return refuse("declares no picture it could hold");
      if (width * height > uint64_t(maxPixels)) return refuse("declares too many pixels");
      expected = inflatedSize(width, height, uint64_t(channels) * depth, interlaced);
    }
    if (type == "IDAT") data.append(bytes, at + 8, length);
    if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND") {
      kept.append(bytes, at, whole);
    } else if (type[0] >= 'A' && type[0] <= 'Z') {
      return refuse("has a critical chunk no decoder knows");
    }
    ended = type == "IEND";
    at += whole;
  }
  if (data.empty()) return refuse("has no image data");
  if (!inflatesWithin(data, expected)) return refuse("holds more image data than its pixels take");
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

std::optional<QImage> PictureLoader::request(const std::string& key, Job job, Ready ready) {
  bool queued = false;
  {
    MutexLock lock(mutex_);
    auto [it, added] = entries_.try_emplace(key);
    if (it->second.image) return it->second.image;
    if (ready) it->second.waiting.push_back(std::move(ready));
    if (added) {
      queue_.emplace_back(key, std::move(job));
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
