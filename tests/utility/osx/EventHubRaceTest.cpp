// Publishers, subscribers and queue owners working on one hub at once: every
// delivery reaches a live subscriber or is skipped, queues see whole events.
#include "vantrel/utility/osx/EventHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"
#include "vantrel/utility/osx/WorkerPool.h"

namespace {

using Vantrel::EventHub;
using Vantrel::PowerStatusChangedEvent;

TEST(EventHubRaceTest, PublishWhileSubscriptionsAndQueuesChange) {
  auto hub = std::make_shared<EventHub>();
  auto delivered = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < 2; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < 2000; ++i) {
        hub->publish({i % 2 ? Vantrel::kPowerAC : Vantrel::kPowerNotAC, Vantrel::kBatteryOnAC, p});
      }
    });
  }
  threads.emplace_back([&] {
    for (int32_t filter = 0; !stop; filter = 1 - filter) {
      auto owner = std::make_shared<int>(0);
      auto holder = hub->subscribe(
          filter, [delivered](Vantrel::PowerACStatus, Vantrel::BatteryStatus, int) { ++*delivered; }, owner);
      std::this_thread::yield();
      hub->unsubscribe(holder);
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      Vantrel::EventQueue queue;
      hub->add_queue(&queue);
      std::this_thread::yield();
      hub->remove_queue(&queue);
      for (const PowerStatusChangedEvent& event : queue.take()) {
        ASSERT_EQ(Vantrel::kBatteryOnAC, event.battery_status);
      }
    }
  });
  threads[0].join();
  threads[1].join();
  stop = true;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();

  // Jobs still queued on the workers are skipped or delivered, never lost in between.
  auto alive = std::make_shared<int>(0);
  std::atomic<bool> drained{false};
  get_worker_pool<GenericWorker>().post([&] { drained = true; }, alive, alive);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return drained.load(); }));
}

}  // namespace
