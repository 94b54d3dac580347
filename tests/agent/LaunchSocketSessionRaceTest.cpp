// Many clients at once, some pipelining, some sending one message: accepts
// taken by several workers, first messages handed over at once and pipelined
// ones taking shared turns, while the answers come from other workers and
// meet the turns on each connection's strand, whether or not connections
// share strands. Every client must get each of its replies, whole, and then a
// clean end of file.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include <boost/asio/post.hpp>

#include "tests/agent/LaunchSocketTestHarness.h"

namespace {

using namespace VantrelTest;
using Vantrel::LaunchSocketAcceptor;
using Vantrel::LaunchSocketSession;

TEST(LaunchSocketSessionRaceTest, PipeliningAndSingleClientsAreEachAnsweredInFull) {
  // Connections on strands of their own, and all on one strand.
  for (const std::size_t strands : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(strands);
    TempDir dir;
    ListeningSocket listening(dir);
    FakeEvaluator evaluator;
    EventLoop loop(4);
    // Every answer is made by another handler of the loop.
    evaluator.policy = [&](const std::string& text, FakeEvaluator::Reply reply) {
      boost::asio::post(loop.io, [&evaluator, text, reply = std::move(reply)] {
        reply(evaluator.registry.create_with_params(200, "Echo", {text})->id);
      });
    };
    const auto routing = evaluator.routing();
    LaunchSocketSession::Limits limits;
    limits.strands = strands;
    LaunchSocketAcceptor acceptor(
        loop.io, listening.fd,
        [routing](std::shared_ptr<LaunchSocketSession> session) {
          Vantrel::on_new_session(routing, std::move(session));
        },
        [] {}, std::chrono::milliseconds(0), limits);

    constexpr int kClients = 8;
    constexpr int kRounds = 20;
    std::vector<std::thread> clients;
    std::vector<std::string> failures(kClients);
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int round = 0; round < kRounds && failures[c].empty(); ++round) {
          // Even clients pipeline a few messages; odd ones send one.
          const int messages = c % 2 == 0 ? 1 + (round % 5) : 1;
          std::string write;
          std::vector<std::string> expected;
          for (int m = 0; m < messages; ++m) {
            const std::string text = std::to_string(c) + "." + std::to_string(round) + "." + std::to_string(m);
            write += text + "{#}\n";
            expected.push_back(FakeEvaluator::echo_reply(text));
          }
          Client client(listening.path);
          bool closed = false;
          bool reset = true;
          if (!client.send(write)) {
            failures[c] = "send failed";
            continue;
          }
          // Answers may come in any order; each is written whole.
          const std::string got = client.read_to_end(&closed, &reset);
          std::vector<std::string> replies;
          for (std::size_t at = 0, end; (end = got.find("{#}\n", at)) != std::string::npos; at = end + 4)
            replies.push_back(got.substr(at, end + 4 - at));
          std::sort(replies.begin(), replies.end());
          std::sort(expected.begin(), expected.end());
          if (replies != expected || !closed || reset)
            failures[c] = "round " + std::to_string(round) + " not answered in full";
        }
      });
    }
    for (std::thread& t : clients) t.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
  }
}

// Workers take and give back connection places at once: many clients
// connecting together never get more sessions than the caps allow, and every
// place is back by the time its client has seen the connection end.
TEST(LaunchSocketSessionRaceTest, ConnectionCapsHoldUnderConcurrentConnects) {
  struct Case {
    const char* name;
    std::size_t total;
    std::size_t per_uid;
  } cases[] = {{"in all", 3, 1000}, {"per user", 1000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ListeningSocket listening(dir);
    FakeEvaluator evaluator;
    EventLoop loop(4);
    std::mutex seen_mutex;
    std::vector<std::weak_ptr<LaunchSocketSession>> seen;
    int most = 0;  // sessions alive at once, at hand-over
    const auto live = [&] {
      std::lock_guard<std::mutex> lock(seen_mutex);
      return std::count_if(seen.begin(), seen.end(), [](const auto& s) { return !s.expired(); });
    };
    // Answered by another handler, so sessions overlap.
    evaluator.policy = [&](const std::string& text, FakeEvaluator::Reply reply) {
      boost::asio::post(loop.io, [&evaluator, text, reply = std::move(reply)] {
        reply(evaluator.registry.create_with_params(200, "Echo", {text})->id);
      });
    };
    LaunchSocketSession::Limits limits;
    limits.max_connections = c.total;
    limits.max_connections_per_uid = c.per_uid;
    const auto routing = evaluator.routing();
    auto acceptor = std::make_unique<LaunchSocketAcceptor>(
        loop.io, listening.fd,
        [&, routing](std::shared_ptr<LaunchSocketSession> session) {
          {
            std::lock_guard<std::mutex> lock(seen_mutex);
            seen.push_back(session);
            const auto now = std::count_if(seen.begin(), seen.end(), [](const auto& s) { return !s.expired(); });
            most = std::max(most, static_cast<int>(now));
          }
          Vantrel::on_new_session(routing, std::move(session));
        },
        [] {}, std::chrono::milliseconds(0), limits);

    constexpr int kClients = 12;
    constexpr int kRounds = 30;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
      clients.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          Client client(listening.path);
          const std::string text = std::to_string(t) + "." + std::to_string(round);
          const bool sent = client.send(text + "{#}\n");
          // Read on past a slow reply until the end: the place check below
          // relies on every client having seen its connection end.
          std::string got;
          bool closed = false;
          for (int tries = 0; tries < 12 && !closed; ++tries) got += client.read_to_end(&closed);
          if (sent && got == FakeEvaluator::echo_reply(text)) ++answered;
        }
      });
    }
    for (std::thread& thread : clients) thread.join();
    {
      std::lock_guard<std::mutex> lock(seen_mutex);
      EXPECT_LE(most, 3);
    }
    EXPECT_GT(answered.load(), 0);
    // Every place came back: each was given back before its client saw the
    // end of its connection, so as many clients as the cap are now served
    // side by side, however late the sessions themselves go.
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<Client>(listening.path));
      ASSERT_TRUE(held.back()->send("partial"));
    }
    ASSERT_TRUE(wait_until([&] { return live() == 3; }));
    held.clear();
    acceptor.reset();
    ASSERT_TRUE(wait_until([&] { return live() == 0; }));
  }
}

}  // namespace
