/*
 * Races threads of one process through the integer defaults of LaunchUtils, kept as one JSON file
 * in a temporary folder. One test lets eight threads read a missing key at the same moment and
 * demands a single stored winner. The other rewrites the file from three threads while a fourth
 * keeps parsing it, then counts the keys.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/defaults/DefaultsDomain.h"
#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "vantrel/utility/osx/LaunchUtils.h"

namespace {

const char* const kDomain = "com.vantrel.Ostrevan";

class LaunchUtilsRaceTest : public ::testing::Test {
 protected:
  Vantrel::Platform::FakeEnv env_;  // first: outlives what the test makes
  void SetUp() override { env_.set_defaults_location({temp_.path().string(), kDomain}); }
  // The folder is destroyed before env_, so the location is cleared first and env_ never names a
  // folder that is gone.
  void TearDown() override { env_.set_defaults_location({}); }
  VantrelTest::TempDir temp_;
};

TEST_F(LaunchUtilsRaceTest, ConcurrentFirstReadsAgreeOnOneStoredValue) {
  for (int round = 0; round < 20; ++round) {
    // A new key each round makes every round a first read again.
    const std::string key = "key" + std::to_string(round);
    constexpr int kThreads = 8;
    std::vector<int64_t> seen(kThreads);
    // Holds the threads back until all eight exist, so that their reads overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        // Each thread brings its own default: only one may win.
        seen[t] = Vantrel::LaunchUtils::get_integer_default(key, 1000 + t);
      });
    go = true;
    for (auto& th : threads) th.join();
    const std::set<int64_t> distinct(seen.begin(), seen.end());
    ASSERT_EQ(distinct.size(), 1u) << "round " << round;
    // The default of -1 lies outside 1000 to 1007, so a match proves that the winner was stored.
    EXPECT_EQ(Vantrel::LaunchUtils::get_integer_default(key, -1), seen[0]);
  }
}

TEST_F(LaunchUtilsRaceTest, ReadersNeverSeeAHalfWrittenFile) {
  const std::string file = (temp_ / (std::string(kDomain) + ".json")).string();
  // Creates the file before the reader starts parsing it.
  Vantrel::LaunchUtils::set_integer_default("start", 1);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      if (!Vantrel::Platform::parse_defaults_text(VantrelTest::TempDir::read(file))) ++bad;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([w] {
      for (int i = 0; i < 50; ++i)
        Vantrel::LaunchUtils::set_integer_default("writer" + std::to_string(w) + "_" + std::to_string(i),
                                                  5000000000LL + i);
    });
  for (auto& th : writers) th.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // No write was lost to another.
  const Json::Value all = Vantrel::Platform::DefaultsDomain(temp_.path().string(), kDomain).all();
  // 1 start key + 3 writers * 50 keys = 151.
  EXPECT_EQ(all.size(), 151u);
}

}  // namespace
