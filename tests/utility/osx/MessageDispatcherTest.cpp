/*
 * Follows power status changes from a fake source through the MessageDispatcher, which polls
 * between start() and stop(), into an EventHub and on to its queues and subscriptions. Callbacks
 * run on a shared worker pool, so the tests wait for deliveries that must come and drain the pool
 * before they claim that none came. Further tests cover unsubscribing, a missing hub and a stop
 * that must take effect promptly.
 */
#include "vantrel/utility/osx/MessageDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/power/fake/FakePowerSources.h"
#include "tests/support/WaitUntil.h"
#include "vantrel/utility/osx/WorkerPool.h"

namespace {

using Vantrel::EventHub;
using Vantrel::PowerStatusChangedEvent;
using Vantrel::Platform::FakePowerSources;
using Vantrel::Platform::PowerSourceInfo;
using VantrelTest::wait_until;

// There is no battery description on AC, and the capacity is then published as -1.
PowerSourceInfo ac() { return PowerSourceInfo{Vantrel::Platform::kACPower, std::nullopt}; }
// The maximum is 100, so current is also the percentage that gets published; false means not
// charging.
PowerSourceInfo battery(double current) {
  return PowerSourceInfo{Vantrel::Platform::kBatteryPower, Vantrel::Platform::PowerSourceDescription{false, current, 100}};
}

// Collects the deliveries of one subscription (on worker threads).
struct Received {
  std::mutex mutex;
  std::vector<PowerStatusChangedEvent> events;
  // The callback keeps a plain pointer to this object, which must outlive the last delivery.
  EventHub::PowerCallback callback() {
    return [this](Vantrel::PowerACStatus a, Vantrel::BatteryStatus b, int c) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back({a, b, c});
    };
  }
  // Returns a copy made under the lock, so the test can compare it while workers still append.
  std::vector<PowerStatusChangedEvent> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

// Returns once every job posted to the shared worker pool before it has
// finished: all four workers meet in a barrier job.
void drain_workers() {
  auto alive = std::make_shared<int>(0);
  // Shared with the jobs, because they may still be polling it after this function has returned.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 4; ++i) {
    get_worker_pool<GenericWorker>().post(
        [arrived] {
          // A job holds its worker until all four have arrived, so no worker can take two of them,
          // and one that is busy with earlier work delays the whole group.
          ++*arrived;
          wait_until([&] { return *arrived >= 4; });
        },
        alive, alive);
  }
  ASSERT_TRUE(wait_until([&] { return *arrived >= 4; }));
}

TEST(MessageDispatcherTest, PublishesEachChangeToMatchingSubscriptionsAndQueues) {
  auto sources = std::make_shared<FakePowerSources>();
  // Set before the start, so that the first reading is AC and later changes are measured against
  // it.
  sources->set_info(ac());
  auto hub = std::make_shared<EventHub>();
  auto owner = std::make_shared<int>(1);
  Received every, ac_only, orphan;
  // A mask of 0 matches every status, while kPowerAC below matches only the change to AC.
  hub->subscribe(0, every.callback(), owner);
  hub->subscribe(Vantrel::kPowerAC, ac_only.callback(), owner);
  {
    // This owner dies before anything is published, which must silence its subscription: the hub
    // doesn't keep owners alive.
    auto gone = std::make_shared<int>(2);
    hub->subscribe(0, orphan.callback(), gone);
  }
  Vantrel::EventQueue queue;
  hub->add_queue(&queue);

  Vantrel::MessageDispatcher dispatcher(hub, sources, std::chrono::milliseconds(1));
  dispatcher.start();
  ASSERT_TRUE(wait_until([&] { return sources->reads() >= 1; }));  // the baseline: nothing published
  sources->set_info(battery(50));
  // Callbacks go through a pool of several workers: let each arrive before the next change.
  ASSERT_TRUE(wait_until([&] { return queue.size() == 1 && every.get().size() == 1; }));
  sources->set_info(ac());
  ASSERT_TRUE(wait_until([&] { return queue.size() == 2 && every.get().size() == 2; }));
  // No reading at all counts as a status of its own and is published as unknown.
  sources->set_info(std::nullopt);
  ASSERT_TRUE(wait_until([&] { return queue.size() == 3 && every.get().size() == 3; }));
  dispatcher.stop();
  // The hub holds only a pointer to this local queue, so it has to be removed before the queue
  // goes out of scope.
  hub->remove_queue(&queue);

  const std::vector<PowerStatusChangedEvent> expected = {
      {Vantrel::kPowerNotAC, Vantrel::kBatteryNotCharging, 50},
      {Vantrel::kPowerAC, Vantrel::kBatteryOnAC, -1},
      {Vantrel::kPowerACUnknown, Vantrel::kBatteryUnknown, -1},
  };
  EXPECT_EQ(expected, queue.take());  // repeated readings of one status publish nothing
  ASSERT_TRUE(wait_until([&] { return every.get().size() == 3; }));
  ASSERT_TRUE(wait_until([&] { return ac_only.get().size() == 1; }));
  drain_workers();
  EXPECT_EQ(expected, every.get());
  EXPECT_EQ(std::vector<PowerStatusChangedEvent>{expected[1]}, ac_only.get());
  EXPECT_TRUE(orphan.get().empty());
}

TEST(MessageDispatcherTest, UnsubscribedCallbackGetsNothing) {
  auto hub = std::make_shared<EventHub>();
  auto owner = std::make_shared<int>(1);
  Received received;
  auto holder = hub->subscribe(0, received.callback(), owner);
  hub->unsubscribe(holder);
  holder.reset();
  // Published straight to the hub, with no dispatcher involved.
  hub->publish({Vantrel::kPowerAC, Vantrel::kBatteryOnAC, -1});
  // Without this, a delivery still on its way would go unnoticed by the check below.
  drain_workers();
  EXPECT_TRUE(received.get().empty());
}

TEST(MessageDispatcherTest, WithoutAHubNothingIsRead) {
  auto sources = std::make_shared<FakePowerSources>();
  Vantrel::MessageDispatcher never_started;
  never_started.stop();  // returns at once

  Vantrel::MessageDispatcher dispatcher(nullptr, sources, std::chrono::milliseconds(1));
  dispatcher.start();
  dispatcher.stop();
  dispatcher.start();  // again after a stop
  dispatcher.stop();
  // Two runs with a poll interval of one millisecond, and still no read.
  EXPECT_EQ(0, sources->reads());
}

TEST(MessageDispatcherTest, StopRightAfterStartIsNotMissed) {
  auto sources = std::make_shared<FakePowerSources>();
  Vantrel::MessageDispatcher dispatcher(std::make_shared<EventHub>(), sources, std::chrono::hours(1));
  // Repeated so that the stop can land at different moments, also before the polling has begun to
  // wait.
  for (int i = 0; i < 20; ++i) {
    dispatcher.start();
    dispatcher.stop();  // would wait an hour if the stop were missed
  }
}

}  // namespace
