// An idle-timer expiry that is already queued when a connection arrives must
// not close the acceptor: the accept re-armed the timer for a full period.
//
// Every worker is held busy while a client connects and the idle time passes,
// so the accept and the expiry complete together when the workers are let go.
#include <atomic>
#include <future>

#include <boost/asio/post.hpp>

#include "tests/agent/LaunchSocketTestHarness.h"

namespace {

using namespace VantrelTest;
using Clock = std::chrono::steady_clock;
using Vantrel::LaunchSocketAcceptor;
using Vantrel::LaunchSocketSession;

struct Round {
  std::mutex mutex;
  // Dropped at the end of the round; a late accept completion may still look.
  std::shared_ptr<LaunchSocketAcceptor> acceptor;
  // Accept time of a connection that found the acceptor open.
  std::optional<Clock::time_point> open_accept;
  std::optional<Clock::time_point> timed_out_at;
  std::atomic<int> accepts{0};
  std::atomic<int> timeouts{0};
};

// Runs one round and checks that the acceptor, once it accepted a connection
// while open, stayed open for a full idle period after it.
void run_round(EventLoop& loop, int workers, const ListeningSocket& listening,
               std::chrono::milliseconds idle) {
  auto round = std::make_shared<Round>();
  // The workers are held before the acceptor exists: its idle time cannot
  // run out before the client has connected, however slow the machine.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  for (int i = 0; i < workers; ++i) {
    boost::asio::post(loop.io, [&held, released] {
      ++held;
      released.wait();
    });
  }
  ASSERT_TRUE(wait_until([&] { return held == workers; }));
  auto acceptor = std::make_shared<LaunchSocketAcceptor>(
      loop.io, listening.fd,
      [round](std::shared_ptr<LaunchSocketSession>) {
        const auto now = Clock::now();
        std::shared_ptr<LaunchSocketAcceptor> self;
        {
          std::lock_guard<std::mutex> lock(round->mutex);
          self = round->acceptor;
        }
        if (self && self->is_open()) {
          std::lock_guard<std::mutex> lock(round->mutex);
          round->open_accept = now;
        }
        ++round->accepts;
      },
      [round] {
        std::lock_guard<std::mutex> lock(round->mutex);
        round->timed_out_at = Clock::now();
        ++round->timeouts;
      },
      idle);
  {
    std::lock_guard<std::mutex> lock(round->mutex);
    round->acceptor = acceptor;
  }

  Client client(listening.path);
  std::this_thread::sleep_for(idle + std::chrono::milliseconds(10));  // let the expiry fall due
  release.set_value();

  // With several workers the expiry may also win: then the acceptor closes
  // and the connection is never accepted, which is fine.
  ASSERT_TRUE(wait_until([&] { return round->timeouts == 1; }));
  if (workers == 1) {
    EXPECT_EQ(round->accepts, 1);
  }
  std::lock_guard<std::mutex> lock(round->mutex);
  if (round->open_accept) {
    EXPECT_GE(*round->timed_out_at - *round->open_accept, idle);
  }
  round->acceptor.reset();
}

TEST(LaunchSocketAcceptorRaceTest, QueuedExpiryAfterAcceptIsIgnoredOneWorker) {
  TempDir dir;
  ListeningSocket listening(dir);
  EventLoop loop(1);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    run_round(loop, 1, listening, std::chrono::milliseconds(30));
  }
}

TEST(LaunchSocketAcceptorRaceTest, QueuedExpiryAfterAcceptIsIgnoredFourWorkers) {
  TempDir dir;
  ListeningSocket listening(dir);
  EventLoop loop(4);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    run_round(loop, 4, listening, std::chrono::milliseconds(15));
  }
}

}  // namespace
