#include "vantrel/codec/DataIDHasher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/ContainerBuilder.h"

namespace {

struct Result {
  std::string file;
  std::vector<std::string> segments;
};

// Hashes `bytes` cut at `ends` (segment ends) in batches of pieces that are
// refilled while the workers hash the previous batch, as the Segmenter does.
Result hashAll(const std::string& bytes, const std::vector<size_t>& ends, bool parallel, size_t pieceSize,
               size_t piecesPerBatch) {
  std::vector<std::string> buffers(2);
  DataIDHasher hasher(ends.size(), parallel);
  size_t position = 0, segment = 0;
  int fill = 0;
  while (position < bytes.size()) {
    std::string& buffer = buffers[fill];
    buffer.assign(pieceSize * piecesPerBatch, '\0');
    std::vector<DataIDHasher::Piece> pieces;
    size_t used = 0;
    while (pieces.size() < piecesPerBatch && position < bytes.size()) {
      size_t n = std::min(pieceSize, ends[segment] - position);
      buffer.replace(used, n, bytes, position, n);
      position += n;
      bool endsSegment = position == ends[segment];
      pieces.push_back({reinterpret_cast<const uint8_t*>(buffer.data() + used), static_cast<uint32_t>(n), endsSegment});
      used += n;
      if (endsSegment) ++segment;
    }
    hasher.submit(std::move(pieces));
    fill ^= 1;
  }
  Result result;
  unsigned char md5[16], sha1[20];
  hasher.finish(md5, sha1);
  result.file = std::string(reinterpret_cast<char*>(md5), 16) + std::string(reinterpret_cast<char*>(sha1), 20);
  for (size_t i = 0; i < hasher.completed(); ++i) {
    const auto& d = hasher.segment(i);
    result.segments.push_back(std::string(reinterpret_cast<const char*>(d.md5), 16) +
                              std::string(reinterpret_cast<const char*>(d.sha1), 20));
  }
  return result;
}

// The workers hash each batch while the caller refills the other buffer:
// whatever the cut, the digests equal those of a single-threaded pass.
TEST(DataIDHasherRaceTest, ParallelDigestsEqualSequentialOnes) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes = VantrelTest::pattern(1 + random() % 20000, round);
    std::vector<size_t> ends;
    for (size_t at = 0; at < bytes.size();) {
      at = std::min(bytes.size(), at + 1 + random() % 3000);
      ends.push_back(at);
    }
    size_t pieceSize = 1 + random() % 512;
    size_t piecesPerBatch = 1 + random() % 8;
    SCOPED_TRACE(round);
    Result parallel = hashAll(bytes, ends, true, pieceSize, piecesPerBatch);
    Result sequential = hashAll(bytes, ends, false, pieceSize, piecesPerBatch);
    ASSERT_EQ(parallel.file, sequential.file);
    ASSERT_EQ(parallel.segments, sequential.segments);
    ASSERT_EQ(parallel.segments.size(), ends.size());
  }
}

// A pass abandoned with a batch in flight (a read failure) waits for it.
TEST(DataIDHasherRaceTest, DestroyedWithABatchInFlight) {
  const std::string bytes = VantrelTest::pattern(1 << 16);
  for (int round = 0; round < 200; ++round) {
    DataIDHasher hasher(1, true);
    hasher.submit({{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), false}});
  }
}

}  // namespace
