/*
 * Pushes texts into a notification queue, collects them with an acknowledged id, and checks the
 * reply and what stays queued. A non-empty reply starts with the id of its last entry, followed by
 * the texts, so a client passes that first element back as its next acknowledgement. Collect turns
 * the reply callback into a future that the test thread can poll or wait for. Table cases replace
 * the fixture's queue, so that each case starts from id 0.
 */
#include "agent/NotificationQueue.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <optional>
#include <thread>

#include "tests/agent/ManualSessionClock.h"
#include "tests/support/EventLoop.h"
#include "tests/support/WaitUntil.h"

namespace {

using Vantrel::NotificationQueue;
using List = std::vector<std::string>;

// One get_notifications whose reply can be awaited.
struct Collect {
  // The callback shares the promise, since a std::promise cannot be copied and a late reply must
  // still find it alive.
  std::shared_ptr<std::promise<List>> promise = std::make_shared<std::promise<List>>();
  std::future<List> future = promise->get_future();

  Collect(NotificationQueue& queue, std::uint32_t wait_ms, const std::string& ack) {
    auto p = promise;
    queue.get_notifications(wait_ms, ack, [p](List list) { p->set_value(std::move(list)); });
  }
  bool ready() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  List get() {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }
};

class NotificationQueueTest : public ::testing::Test {
 protected:
  VantrelTest::EventLoop loop{1};
  std::shared_ptr<NotificationQueue> queue = NotificationQueue::create(loop.io);

  // On a new queue this gives ids 0 to 4; each text is two bytes long, which the byte bounds below
  // count on.
  void push_five() {
    for (int i = 0; i < 5; ++i) queue->push_notification("t" + std::to_string(i));
  }
};

// The three bounds are queued entries, queued bytes and reply bytes. With 4 queued bytes only t3
// and t4 fit; with 5 reply bytes t0 and t1 make 4 and t2 would make 6, so it is left for the next
// collect. A reply bound of 1 still yields one entry, or the collector would never advance.
TEST_F(NotificationQueueTest, QueueAndReplyAreBounded) {
  struct Case {
    const char* name;
    NotificationQueue::Bounds bounds;
    List first;       // the collect with an empty ack
    List after_ack;   // the collect acknowledging the first reply's id
    std::size_t left;  // entries queued after the first collect
  };
  const Case cases[] = {
      {"entries", {3, 1000, 1000}, {"4", "t2", "t3", "t4"}, {}, 3},
      {"bytes", {100, 4, 1000}, {"4", "t3", "t4"}, {}, 2},
      {"reply bytes", {100, 1000, 5}, {"1", "t0", "t1"}, {"3", "t2", "t3"}, 5},
      {"reply bytes below one entry", {100, 1000, 1}, {"0", "t0"}, {"1", "t1"}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue = NotificationQueue::create(loop.io, 0, c.bounds);
    push_five();
    EXPECT_EQ(Collect(*queue, 0, "").get(), c.first);
    EXPECT_EQ(queue->size(), c.left);
    EXPECT_EQ(Collect(*queue, 0, c.first.at(0)).get(), c.after_ack);
  }
}

// An acknowledgement drops its entry and the older ones: "2" removes ids 0 to 2 and leaves two. It
// must match a queued id as text, so "+2" removes nothing although it reads as the number 2.
TEST_F(NotificationQueueTest, AcknowledgementTable) {
  struct Case {
    const char* name;
    std::string ack;
    List expected;
    std::size_t left;
  };
  const Case cases[] = {
      {"ack in the middle", "2", {"4", "t3", "t4"}, 2},
      {"ack of the oldest", "0", {"4", "t1", "t2", "t3", "t4"}, 4},
      {"empty ack", "", {"4", "t0", "t1", "t2", "t3", "t4"}, 5},
      {"unknown ack", "17", {"4", "t0", "t1", "t2", "t3", "t4"}, 5},
      {"ack with sign", "+2", {"4", "t0", "t1", "t2", "t3", "t4"}, 5},
      {"ack of the newest", "4", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue = NotificationQueue::create(loop.io);
    push_five();
    Collect collect(*queue, 0, c.ack);
    EXPECT_EQ(collect.get(), c.expected);
    EXPECT_EQ(queue->size(), c.left);
  }
}

TEST_F(NotificationQueueTest, EntriesStayUntilAcknowledged) {
  queue->push_notification("a");
  EXPECT_EQ(Collect(*queue, 0, "").get(), (List{"0", "a"}));
  EXPECT_EQ(Collect(*queue, 0, "").get(), (List{"0", "a"}));
  queue->push_notification("b");
  EXPECT_EQ(Collect(*queue, 0, "0").get(), (List{"1", "b"}));
  EXPECT_EQ(queue->size(), 1u);
}

TEST_F(NotificationQueueTest, AckOfNewestWaitsForNextPush) {
  push_five();
  Collect collect(*queue, 60000, "4");
  // The acknowledgement takes effect at once, before there is anything to reply with.
  EXPECT_EQ(queue->size(), 0u);
  EXPECT_TRUE(queue->has_waiting_collector());
  EXPECT_FALSE(collect.ready());
  queue->push_notification("t5");
  EXPECT_EQ(collect.get(), (List{"5", "t5"}));
  EXPECT_TRUE(VantrelTest::wait_until([&] { return !queue->has_waiting_collector(); }));
}

TEST_F(NotificationQueueTest, WaitExpiresWithEmptyList) {
  auto clock = std::make_shared<VantrelTest::ManualSessionClock>();
  queue = NotificationQueue::create(loop.io, 0, NotificationQueue::Bounds{}, clock);
  Collect collect(*queue, 20, "");
  clock->advance(std::chrono::milliseconds(19));
  // Lets handlers already due run, so that a reply sent 1 ms too early would show in the check
  // below.
  ASSERT_TRUE(loop.drain());
  EXPECT_FALSE(collect.ready());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(collect.get(), List{});
  EXPECT_FALSE(queue->has_waiting_collector());
}

TEST_F(NotificationQueueTest, OnePushWakesEveryWaitingCollector) {
  std::vector<std::unique_ptr<Collect>> collectors;
  for (int i = 0; i < 3; ++i) collectors.push_back(std::make_unique<Collect>(*queue, 60000, ""));
  queue->push_notification("x");
  for (auto& c : collectors) EXPECT_EQ(c->get(), (List{"0", "x"}));
}

TEST_F(NotificationQueueTest, IdsStartAtZeroPerQueueAndWrapAt2Pow31) {
  auto other = NotificationQueue::create(loop.io);
  other->push_notification("a");
  EXPECT_EQ(Collect(*other, 0, "").get(), (List{"0", "a"}));

  // The start value is 2^31 - 2, so a to d get 2147483646, 2147483647, -2147483648 and
  // -2147483647. Acknowledging b's id drops a and b although c's id is numerically smaller, so age
  // follows queue order, not value.
  auto wrapping = NotificationQueue::create(loop.io, 2147483646);
  for (const char* t : {"a", "b", "c", "d"}) wrapping->push_notification(t);
  EXPECT_EQ(Collect(*wrapping, 0, "2147483647").get(), (List{"-2147483647", "c", "d"}));
  EXPECT_EQ(Collect(*wrapping, 0, "-2147483648").get(), (List{"-2147483647", "d"}));
}

TEST_F(NotificationQueueTest, CollectorOfDestroyedQueueGetsNoReply) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool called = false;
  queue->get_notifications(60000, "", [token, &called](List) { called = true; });
  // Leaves the callback's copy as the sole owner, so that watch expires exactly when the callback
  // is destroyed.
  token.reset();
  EXPECT_FALSE(watch.expired());  // held by the waiting collector
  queue.reset();
  // The reply is destroyed without being called.
  EXPECT_TRUE(VantrelTest::wait_until([&] { return watch.expired(); }));
  ASSERT_TRUE(loop.drain());
  EXPECT_FALSE(called);
}

TEST_F(NotificationQueueTest, EmptyReplyCallbackDoesNotThrow) {
  EXPECT_NO_THROW(queue->get_notifications(0, "", {}));
  EXPECT_NO_THROW(queue->get_notifications(5, "", {}));
  EXPECT_NO_THROW(queue->push_notification("x"));
  EXPECT_TRUE(VantrelTest::wait_until([&] { return !queue->has_waiting_collector(); }));
}

TEST_F(NotificationQueueTest, LongestWaitIsAcceptedAndPushAnswers) {
  // This is the largest 32-bit wait, about 49.7 days, and must not overflow into an immediate
  // expiry.
  Collect collect(*queue, 0xFFFFFFFFu, "");
  EXPECT_FALSE(collect.ready());
  queue->push_notification("x");
  EXPECT_EQ(collect.get(), (List{"0", "x"}));
}

}  // namespace
