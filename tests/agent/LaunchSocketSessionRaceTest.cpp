// Many clients at once, some pipelining, some sending one message: accepts
// taken by several workers, first messages handed over at once and pipelined
// ones taking shared turns, while the answers come from other workers and
// meet the turns on each connection's strand. Every client must get each of
// its replies, whole, and then a clean end of file.
#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>

#include "tests/agent/LaunchSocketTestHarness.h"

namespace {

using namespace VantrelTest;
using Vantrel::LaunchSocketAcceptor;
using Vantrel::LaunchSocketSession;

TEST(LaunchSocketSessionRaceTest, PipeliningAndSingleClientsAreEachAnsweredInFull) {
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
  LaunchSocketAcceptor acceptor(
      loop.io, listening.fd,
      [routing](std::shared_ptr<LaunchSocketSession> session) { Vantrel::on_new_session(routing, std::move(session)); },
      [] {}, std::chrono::milliseconds(0));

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

}  // namespace
