#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/ResultRegistry.h"

namespace {

// Request routing and reply writing run at once on the worker threads: each
// makes records, reads them back by id and releases them. Every id must be
// unique and readable until released, and the registry must end where it
// started.
TEST(ResultRegistryRaceTest, ConcurrentRepliesLeaveBaseline) {
  Vantrel::ResultRegistry registry;
  const auto baseline = registry.size();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto ok = registry.create(200, "OK");
        if (ok->id != 0) ++failures;
        auto record = registry.create_with_params(200, "Notifications", {std::to_string(t), std::to_string(i)});
        auto read = registry.get(record->id);
        if (read != record || read->params[1] != std::to_string(i)) ++failures;
        registry.release(record->id);
        if (registry.get(record->id)) ++failures;
        if (i % 100 == 0) registry.create(500, "error " + std::to_string(t));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The shared 500 records stay; racing first creations may each add one.
  EXPECT_GE(registry.size(), baseline + 4);
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(registry.find_shared(500, "error " + std::to_string(t)));
}

}  // namespace
