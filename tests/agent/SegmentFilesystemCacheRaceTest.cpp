#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/SegmentFilesystemCache.h"
#include "platform/env/Env.h"
#include "platform/files/FileSystem.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Vantrel::SegmentFilesystemCache;
using VantrelTest::TempDir;

namespace {

constexpr int kKeys = 12;

std::string key_of(int i) { return "seg-" + std::to_string(i); }
// Each key always has the same bytes, of a size of its own.
std::string bytes_of(int i) { return std::string(100 + 37 * i, static_cast<char>('a' + i)); }

// Clients fetch (hit or miss and commit), read and release the same few ids
// while the limit keeps changing: a file is never evicted while referenced,
// and the byte total ends equal to what is on disk.
TEST(SegmentFilesystemCacheRaceTest, FetchReadReleaseUnderChangingLimit) {
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(Vantrel::Platform::Env::host().file_system(), root.string(), 1000);
  std::atomic<int> bad_reads{0};
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};

  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&, t] {
      for (int round = 0; round < 150; ++round) {
        const int i = (round * 7 + t * 5) % kKeys;
        const std::string key = key_of(i);
        const std::string bytes = bytes_of(i);
        try {
          std::string path = cache->add_reference(key);
          if (path.empty()) {
            auto stream = cache->new_item();
            stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            path = cache->commit(key, stream);
          }
          if (TempDir::read(path) != bytes) ++bad_reads;
          cache->remove_reference(key);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  std::thread limiter([&] {
    std::uint64_t limits[] = {0, 300, 1000, 2500};
    for (int n = 0; !stop.load(); ++n) cache->set_limit(limits[n % 4]);
  });
  for (auto& c : clients) c.join();
  stop = true;
  limiter.join();

  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(fs::is_empty(root / "streams"));

  cache->set_limit(1000);
  std::uint64_t on_disk = 0;
  std::size_t files = 0;
  for (const auto& item : fs::directory_iterator(root)) {
    if (item.is_regular_file()) {
      on_disk += item.file_size();
      ++files;
    }
  }
  EXPECT_EQ(cache->byte_count(), on_disk);
  EXPECT_EQ(cache->entry_count(), files);
  EXPECT_LE(on_disk, 1000u);

  cache->set_limit(0);
  EXPECT_EQ(cache->byte_count(), 0u);
  EXPECT_EQ(cache->entry_count(), 0u);
}

// Many clients miss the same id at once: each owns one reference, and the file
// stays until the last of them releases it.
TEST(SegmentFilesystemCacheRaceTest, ConcurrentMissesOfOneId) {
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(Vantrel::Platform::Env::host().file_system(), root.string(), 0);
  constexpr int kClients = 8;
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> clients;
    std::atomic<int> committed{0};
    for (int t = 0; t < kClients; ++t) {
      clients.emplace_back([&] {
        auto stream = cache->new_item();
        *stream << "same segment";
        if (cache->commit("id", stream) == (root / "id").string()) ++committed;
      });
    }
    for (auto& c : clients) c.join();
    ASSERT_EQ(committed.load(), kClients);
    for (int t = 0; t < kClients; ++t) {
      ASSERT_TRUE(fs::exists(root / "id")) << "released " << t << " of " << kClients;
      cache->remove_reference("id");
    }
    ASSERT_FALSE(fs::exists(root / "id"));
    ASSERT_EQ(cache->byte_count(), 0u);
  }
}

}  // namespace
