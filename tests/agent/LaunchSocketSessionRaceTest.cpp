// Many clients at once, some pipelining, some sending one message: accepts
// taken by several workers, first messages answered at once and pipelined
// ones taking shared turns, replies written from the turns' thread and from
// the reading one. Every client must get each of its replies, in order, and
// then a clean end of file.
#include <thread>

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
        std::string expected;
        for (int m = 0; m < messages; ++m) {
          const std::string text = std::to_string(c) + "." + std::to_string(round) + "." + std::to_string(m);
          write += text + "{#}\n";
          expected += FakeEvaluator::echo_reply(text);
        }
        Client client(listening.path);
        bool closed = false;
        bool reset = true;
        if (!client.send(write)) {
          failures[c] = "send failed";
        } else if (client.read_to_end(&closed, &reset) != expected || !closed || reset) {
          failures[c] = "round " + std::to_string(round) + " not answered in full";
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
}

}  // namespace
