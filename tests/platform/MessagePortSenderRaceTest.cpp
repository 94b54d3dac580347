/*
 * Exercises MessagePortSender over real Unix socket ports while the receiving side is stuck, to
 * show that post() returns without waiting and that undelivered messages are reported. Most cases
 * post message 1, wait until the receiver is held inside it, post more, and only then release it.
 * Delivered ids collect in HeldReceiver and undelivered ones in Drops, and the two are compared
 * with what was posted.
 */
#include "platform/messageport/MessagePortSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/messageport/linux/UnixMessagePorts.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Vantrel::Platform {
namespace {

using namespace std::chrono_literals;

// A real port whose reader stops inside its first message, as a stopped
// process would: nothing after it is read until release().
struct HeldReceiver {
  // Guards ids, released and releasedInTime, which the port's callback shares with the test
  // thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> ids;
  bool released = false;
  // Stays false if the first callback gave up after 30 s instead of being released.
  bool releasedInTime = false;
  // Declared last so that it is destroyed first, while the mutex, condition and ids its callback
  // uses still exist.
  std::unique_ptr<LocalMessagePort> port;

  HeldReceiver(MessagePorts& ports, const std::string& name) {
    port = ports.create_local(name, [this](int32_t id, const std::string&) {
      std::unique_lock<std::mutex> lock(mutex);
      ids.push_back(id);
      changed.notify_all();
      // Only the first message blocks. Waiting gives up the mutex, so count() and release() can
      // still get in, and the 30 s limit keeps a failed test from hanging forever.
      if (ids.size() == 1) releasedInTime = changed.wait_for(lock, 30s, [&] { return released; });
    });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return ids.size();
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The callback keeps a pointer to this object, so it must outlive the sender; the tests declare it
// first.
struct Drops {
  std::mutex mutex;
  std::vector<std::pair<int32_t, MessagePortSendResult>> list;
  MessagePortSender::Dropped callback() {
    return [this](int32_t id, MessagePortSendResult result) {
      std::lock_guard<std::mutex> lock(mutex);
      list.emplace_back(id, result);
    };
  }
};

TEST(MessagePortSenderRaceTest, PostingNeverWaitsForAStoppedReceiver) {
  VantrelTest::TempDir dir;
  auto ports = std::make_shared<UnixMessagePorts>((dir / "ports").string());
  HeldReceiver receiver(*ports, "bridge");
  ASSERT_NE(receiver.port, nullptr);
  Drops drops;
  {
    // Timeouts far beyond the test: a post that waited for the receiver would hold it here.
    MessagePortSender sender(ports, "bridge", 60s, 60s, drops.callback());
    ASSERT_TRUE(sender.post(1, "one"));
    ASSERT_TRUE(VantrelTest::wait_until([&] { return receiver.count() == 1; }));
    for (int32_t id = 2; id <= 5; ++id) EXPECT_TRUE(sender.post(id, std::string(1000, 'x')));
    // Only now, with every post returned, does the receiver go on.
    receiver.release();
    // Waits inside the sender's scope, because destroying the sender drops whatever is still
    // queued.
    ASSERT_TRUE(VantrelTest::wait_until([&] { return receiver.count() == 5; }, 30s));
  }
  // Had any post waited for the receiver, the 30 s limit would have passed first and left this
  // false.
  EXPECT_TRUE(receiver.releasedInTime);
  EXPECT_EQ(receiver.ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(drops.list.empty());
}

TEST(MessagePortSenderRaceTest, AFullQueueDropsAndReportsInsteadOfWaiting) {
  // Each row lets one limit bite. Ten messages of 10 bytes make 100 bytes, far below 1 << 20, so
  // only the count of 2 can refuse; in the second row ten messages stay below 100, so only the 25
  // bytes can.
  struct Case {
    const char* name;
    MessagePortSender::Limits limits;
    std::size_t bytes;  // of each message
  } cases[] = {
      {"by messages", {2, 1 << 20}, 10},
      {"by bytes", {100, 25}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::TempDir dir;
    auto ports = std::make_shared<UnixMessagePorts>((dir / "ports").string());
    HeldReceiver receiver(*ports, "bridge");
    ASSERT_NE(receiver.port, nullptr);
    Drops drops;
    // Message 1 is posted before the loop, so it counts as accepted from the start.
    std::vector<int32_t> accepted{1}, refused;
    {
      MessagePortSender sender(ports, "bridge", 60s, 60s, drops.callback(), c.limits);
      ASSERT_TRUE(sender.post(1, std::string(c.bytes, 'x')));
      ASSERT_TRUE(VantrelTest::wait_until([&] { return receiver.count() == 1; }));
      // The sender can take one more off the queue and wait with it; the rest must fit.
      for (int32_t id = 2; id <= 10; ++id)
        (sender.post(id, std::string(c.bytes, 'x')) ? accepted : refused).push_back(id);
      receiver.release();
      ASSERT_TRUE(VantrelTest::wait_until([&] { return receiver.count() == accepted.size(); }, 30s));
    }
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(receiver.ids, accepted);
    std::vector<int32_t> dropped;
    for (const auto& [id, result] : drops.list) {
      dropped.push_back(id);
      EXPECT_EQ(result, MessagePortSendResult::kSendTimeout);
    }
    // Each refused post is reported exactly once and in posting order, with the time-out result
    // although the 60 s have not passed.
    EXPECT_EQ(dropped, refused);
  }
}

TEST(MessagePortSenderRaceTest, WhatIsQueuedAtDestructionIsDroppedAndReported) {
  VantrelTest::TempDir dir;
  auto ports = std::make_shared<UnixMessagePorts>((dir / "ports").string());
  HeldReceiver receiver(*ports, "bridge");
  ASSERT_NE(receiver.port, nullptr);
  Drops drops;
  auto sender = std::make_unique<MessagePortSender>(ports, "bridge", 60s, 60s, drops.callback());
  ASSERT_TRUE(sender->post(1, "one"));
  ASSERT_TRUE(VantrelTest::wait_until([&] { return receiver.count() == 1; }));
  for (int32_t id = 2; id <= 4; ++id) ASSERT_TRUE(sender->post(id, "more"));
  // The destructor waits for the send under way, which the receiver ends.
  std::thread destroy([&] { sender.reset(); });
  // Runs beside the destructor, so how many of messages 2 to 4 still get through is left open.
  // Calling reset() on this thread before the release could block until the receiver's own limit.
  receiver.release();
  destroy.join();
  // Either split is fine as long as it adds up: 1 and 2 received with 3 and 4 dropped gives 2 + 2
  // = 4.
  ASSERT_TRUE(VantrelTest::wait_until([&] {
    std::lock_guard<std::mutex> lock(drops.mutex);
    return receiver.count() + drops.list.size() == 4;
  }));
  std::vector<int32_t> all = receiver.ids;
  for (const auto& [id, result] : drops.list) {
    all.push_back(id);
    EXPECT_EQ(result, MessagePortSendResult::kSendTimeout);
  }
  // Merged and sorted, the lists must give each id once: a lost message would leave a gap, and one
  // both delivered and dropped would appear twice.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(receiver.ids.front(), 1);
}

TEST(MessagePortSenderRaceTest, ASendThatFailsIsReported) {
  VantrelTest::TempDir dir;
  auto ports = std::make_shared<UnixMessagePorts>((dir / "ports").string());
  Drops drops;
  {
    MessagePortSender sender(ports, "nobody", 1s, 1s, drops.callback());
    // Nobody listens under this name, yet post() returns true: it only accepts the message, and
    // the failure arrives later through the callback.
    ASSERT_TRUE(sender.post(9, "lost"));
    // The sender must live until the report comes, or its destruction could drop the message with
    // a different result.
    ASSERT_TRUE(VantrelTest::wait_until([&] {
      std::lock_guard<std::mutex> lock(drops.mutex);
      return !drops.list.empty();
    }));
  }
  ASSERT_EQ(drops.list.size(), 1u);
  EXPECT_EQ(drops.list[0], (std::pair<int32_t, MessagePortSendResult>(9, MessagePortSendResult::kIsInvalid)));
}

}  // namespace
}  // namespace Vantrel::Platform
