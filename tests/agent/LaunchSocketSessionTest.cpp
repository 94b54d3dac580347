// The local socket server end to end: real Unix-domain sockets in a temporary
// folder, an acceptor on an event loop run by four threads, and a recording
// evaluator in place of the request router.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/agent/LaunchSocketTestHarness.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace VantrelTest;
using Vantrel::LaunchSocketAcceptor;
using Vantrel::LaunchSocketSession;
using Reply = FakeEvaluator::Reply;

// This process's resident set, from /proc.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class LaunchSocketSessionTest : public ::testing::Test {
 protected:
  // Starts the acceptor; no idle timer.
  void serve(LaunchSocketSession::Limits limits = LaunchSocketSession::Limits{}) {
    auto routing = evaluator.routing();
    acceptor = std::make_unique<LaunchSocketAcceptor>(
        loop.io, listening.fd,
        [this, routing](std::shared_ptr<LaunchSocketSession> session) {
          {
            std::lock_guard<std::mutex> lock(sessions_mutex);
            sessions.push_back(session);
          }
          Vantrel::on_new_session(routing, std::move(session));
        },
        [] {}, std::chrono::milliseconds(0), limits);
  }

  // Holds the one turn of pipelined messages: the evaluation of a message
  // "gate" waits until release().
  struct TurnGate {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    void wait() {
      std::unique_lock<std::mutex> lock(mutex);
      released_cv.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
    }
    void release() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
      }
      released_cv.notify_all();
    }
  };
  // Serves, echoing every message, and holds the one turn of pipelined
  // messages with the returned connection's second message, "gate", until
  // gate.release().
  std::unique_ptr<Client> serve_with_turns_held(TurnGate& gate) {
    evaluator.policy = [this, &gate](const std::string& text, Reply reply) {
      if (text == "gate") gate.wait();
      reply(evaluator.registry.create_with_params(200, "Echo", {text})->id);
    };
    serve();
    auto holder = std::make_unique<Client>(listening.path);
    EXPECT_TRUE(holder->send("g{#}\ngate{#}\n"));
    EXPECT_TRUE(wait_until([&] { return seen_text("gate"); }));
    return holder;
  }
  bool seen_text(const std::string& text) const {
    for (const auto& seen : evaluator.seen())
      if (seen.text == text) return true;
    return false;
  }
  // The later messages of pipelined reads named <letter><digit> (all but the
  // first of each), in the order they were handed over.
  std::vector<std::string> turn_order() const {
    std::vector<std::string> order;
    for (const auto& seen : evaluator.seen())
      if (seen.text.size() == 2 && seen.text[1] > '1') order.push_back(seen.text);
    return order;
  }

  // Whether every session made so far has been destroyed.
  bool all_sessions_gone() {
    std::lock_guard<std::mutex> lock(sessions_mutex);
    for (auto& weak : sessions)
      if (!weak.expired()) return false;
    return true;
  }
  std::size_t session_count() {
    std::lock_guard<std::mutex> lock(sessions_mutex);
    return sessions.size();
  }

  // Declared so that the acceptor goes first and the evaluator last.
  FakeEvaluator evaluator;
  TempDir dir;
  ListeningSocket listening{dir};
  std::mutex sessions_mutex;
  std::vector<std::weak_ptr<LaunchSocketSession>> sessions;
  EventLoop loop{4};
  std::unique_ptr<LaunchSocketAcceptor> acceptor;
};

TEST_F(LaunchSocketSessionTest, RepliesWithTheRecordTextAndDelimiterThenCloses) {
  evaluator.policy = [](const std::string&, Reply reply) { reply(0); };
  serve();
  Client client(listening.path);
  ASSERT_TRUE(client.send("{\"session_id\":\"s\",\"start\":{\"os_user_id\":\"u\"}}{#}\n"));
  bool closed = false;
  EXPECT_EQ(client.read_to_end(&closed), "{\"format_string\":\"OK\",\"status\":200}\n{#}\n");
  EXPECT_TRUE(closed);
  ASSERT_EQ(evaluator.seen_count(), 1u);
  EXPECT_EQ(evaluator.seen()[0].text, "{\"session_id\":\"s\",\"start\":{\"os_user_id\":\"u\"}}");
}

TEST_F(LaunchSocketSessionTest, ServedRequestIsTakenOffTheSocketWithoutCountingAsUnserved) {
  // The request may be left in the socket until it has been served; it must
  // then be taken off, not discarded at the close as input nobody served.
  struct Case {
    const char* name;
    std::string text;
    bool reply_later;
  } cases[] = {
      {"answered at once", "now", false},
      {"answered later", "later", true},
      {"longer than the first read", std::string(3000, 'l'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::optional<Reply> held;
    evaluator.policy = [&](const std::string& text, Reply reply) {
      if (!c.reply_later) {
        reply(evaluator.registry.create_with_params(200, "Echo", {text})->id);
        return;
      }
      std::lock_guard<std::mutex> lock(mutex);
      held = std::move(reply);
    };
    LogCapture capture;
    serve();
    Client client(listening.path);
    ASSERT_TRUE(client.send(c.text + "{#}\n"));
    if (c.reply_later) {
      ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return held.has_value();
      }));
      std::lock_guard<std::mutex> lock(mutex);
      (*held)(evaluator.registry.create_with_params(200, "Echo", {c.text})->id);
      held.reset();
    }
    bool closed = false;
    bool reset = true;
    EXPECT_EQ(client.read_to_end(&closed, &reset), FakeEvaluator::echo_reply(c.text));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(reset);
    ASSERT_TRUE(wait_until([&] { return all_sessions_gone(); }));
    acceptor.reset();
    for (const LogLine& line : capture.finish())
      EXPECT_EQ(line.text.find("were not served"), std::string::npos) << line.text;
  }
}

TEST_F(LaunchSocketSessionTest, FramesOnTheFullDelimiter) {
  struct Case {
    const char* name;
    std::string sent;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"multi-line text handed over whole", "{\n\"session_id\": \"s\",\n\"end\": {}\n}\n{#}\n",
       {"{\n\"session_id\": \"s\",\n\"end\": {}\n}\n"}},
      {"two messages in one read", "{\"a\":1}{#}\n{\"b\":2}{#}\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"trailing text without line feed is no message", "{\"a\":1}{#}\n{\"b\":2}{#}",
       {"{\"a\":1}"}},
      {"unfinished second message", "{\"a\":1}{#}\n{\"b\"", {"{\"a\":1}"}},
      {"delimiter without line feed inside a text", "x{#}y{#}\n", {"x{#}y"}},
      {"empty message", "{#}\n", {""}},
  };
  serve();
  std::size_t seen_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(listening.path);
    ASSERT_TRUE(client.send(c.sent));
    std::string expected;
    for (const std::string& m : c.messages) expected += FakeEvaluator::echo_reply(m);
    bool closed = false;
    EXPECT_EQ(client.read_to_end(&closed), expected);
    EXPECT_TRUE(closed);
    auto seen = evaluator.seen();
    ASSERT_EQ(seen.size(), seen_before + c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i)
      EXPECT_EQ(seen[seen_before + i].text, c.messages[i]);
    seen_before = seen.size();
  }
}

TEST_F(LaunchSocketSessionTest, RepliesFollowTheOrderOfAnswersAndNeverInterleave) {
  // Replies come from several threads in the order the operations answer:
  // "second" answers at once, "first" later from another thread while the
  // first reply, larger than a socket buffer, is still being written.
  std::mutex mutex;
  std::optional<Reply> held;
  std::atomic<bool> answered_second{false};
  evaluator.policy = [&](const std::string& text, Reply reply) {
    if (text == "first") {
      std::lock_guard<std::mutex> lock(mutex);
      held = std::move(reply);
      return;
    }
    reply(evaluator.registry.create_with_params(200, "Echo", {std::string(300000, 's')})->id);
    answered_second = true;
  };
  serve();
  Client client(listening.path);
  ASSERT_TRUE(client.send("first{#}\nsecond{#}\n"));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return held.has_value() && answered_second;
  }));
  std::thread answer([&] {
    std::lock_guard<std::mutex> lock(mutex);
    (*held)(evaluator.registry.create_with_params(200, "Echo", {std::string(300000, 'f')})->id);
    held.reset();
  });
  answer.join();
  const std::string got = client.read_to_end();
  const std::string expected = FakeEvaluator::echo_reply(std::string(300000, 's')) +
                               FakeEvaluator::echo_reply(std::string(300000, 'f'));
  // Compared as a whole; printed only in part when different.
  EXPECT_TRUE(got == expected) << "got " << got.size() << " bytes: " << got.substr(0, 80) << " ... "
                               << got.substr(got.size() > 80 ? got.size() - 80 : 0);
}

TEST_F(LaunchSocketSessionTest, NothingSentAfterTheFirstDelimiterIsRead) {
  std::mutex mutex;
  std::optional<Reply> held;
  evaluator.policy = [&](const std::string&, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex);
    held = std::move(reply);
  };
  serve();
  Client client(listening.path);
  ASSERT_TRUE(client.send("one{#}\n"));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return held.has_value();
  }));
  client.send("two{#}\n");
  {
    std::lock_guard<std::mutex> lock(mutex);
    (*held)(0);
    held.reset();
  }
  EXPECT_EQ(client.read_to_end(), "{\"format_string\":\"OK\",\"status\":200}\n{#}\n");
  ASSERT_EQ(evaluator.seen_count(), 1u);
  EXPECT_EQ(evaluator.seen()[0].text, "one");
}

TEST_F(LaunchSocketSessionTest, ClientClosingEarlyGetsNothingAndOthersAreStillServed) {
  serve();
  {
    Client early(listening.path);
    ASSERT_TRUE(early.send("{\"session_id\":\"s\""));
  }
  ASSERT_TRUE(wait_until([&] { return session_count() == 1 && all_sessions_gone(); }));
  EXPECT_EQ(evaluator.seen_count(), 0u);
  Client later(listening.path);
  ASSERT_TRUE(later.send("x{#}\n"));
  EXPECT_EQ(later.read_to_end(), FakeEvaluator::echo_reply("x"));
}

TEST_F(LaunchSocketSessionTest, RequestWithoutReplyClosesWithNothingWritten) {
  evaluator.policy = [](const std::string&, Reply) {};
  serve();
  Client client(listening.path);
  ASSERT_TRUE(client.send("[1,2]{#}\n"));
  bool closed = false;
  EXPECT_EQ(client.read_to_end(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(evaluator.seen_count(), 1u);
}

TEST_F(LaunchSocketSessionTest, UnknownResultIdIsAnsweredWithEmptyObject) {
  std::atomic<unsigned long long> transient{0};
  evaluator.policy = [&](const std::string& text, Reply reply) {
    if (text == "unknown") {
      reply(987654321ULL);
      return;
    }
    transient = evaluator.registry.create_with_params(200, "Prefs", {"x"})->id;
    reply(transient);
  };
  serve();
  {
    Client client(listening.path);
    ASSERT_TRUE(client.send("unknown{#}\n"));
    EXPECT_EQ(client.read_to_end(), "{}{#}\n");
  }
  Client client(listening.path);
  ASSERT_TRUE(client.send("prefs{#}\n"));
  EXPECT_EQ(client.read_to_end(),
            "{\"format_string\":\"Prefs\",\"params\":[\"x\"],\"status\":200}\n{#}\n");
  // A record made for one reply leaves the registry once written.
  EXPECT_EQ(evaluator.registry.get(transient), nullptr);
  EXPECT_NE(evaluator.registry.get(0), nullptr);
}

TEST_F(LaunchSocketSessionTest, PeerCredentialsTravelWithEveryMessage) {
  serve();
  Client client(listening.path);
  ASSERT_TRUE(client.send("a{#}\nb{#}\n"));
  client.read_to_end();
  auto seen = evaluator.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.peer.uid, ::getuid());
    EXPECT_EQ(s.peer.gid, ::getgid());
    EXPECT_EQ(s.peer.pid, ::getpid());
  }
}

TEST_F(LaunchSocketSessionTest, RequestSizeIsCapped) {
  struct Case {
    const char* name;
    std::size_t text_bytes;
    bool served;
  };
  const Case cases[] = {
      {"exactly the limit", 1024 * 1024, true},
      {"one byte over the limit", 1024 * 1024 + 1, false},
  };
  serve();
  std::size_t seen_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    evaluator.policy = [](const std::string&, Reply reply) { reply(0); };
    Client client(listening.path);
    client.send(std::string(c.text_bytes, 'a') + "{#}\n");
    bool closed = false;
    const std::string reply = client.read_to_end(&closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply, c.served ? "{\"format_string\":\"OK\",\"status\":200}\n{#}\n" : "");
    auto seen = evaluator.seen();
    ASSERT_EQ(seen.size(), seen_before + (c.served ? 1 : 0));
    if (c.served) {
      EXPECT_EQ(seen.back().text.size(), c.text_bytes);
    }
    seen_before = seen.size();
  }
}

TEST_F(LaunchSocketSessionTest, ConnectionWithoutDelimiterIsClosedAfterTheReadTimeout) {
  LaunchSocketSession::Limits limits;
  limits.read_timeout = std::chrono::milliseconds(100);
  serve(limits);
  Client client(listening.path);
  ASSERT_TRUE(client.send("{\"session_id\":\"s\""));
  bool closed = false;
  EXPECT_EQ(client.read_to_end(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(evaluator.seen_count(), 0u);
}

TEST_F(LaunchSocketSessionTest, ClientsThatNeverReadDoNotStallOthers) {
  // Far more than a socket buffer holds, so these writes cannot finish.
  const std::string big(1024 * 1024, 'z');
  evaluator.policy = [this, big](const std::string& text, Reply reply) {
    reply(evaluator.registry.create_with_params(200, "Echo", {text == "big" ? big : text})->id);
  };
  serve();
  std::vector<std::unique_ptr<Client>> stuck;
  for (int i = 0; i < 6; ++i) {
    stuck.push_back(std::make_unique<Client>(listening.path));
    ASSERT_TRUE(stuck.back()->send("big{#}\n"));
  }
  ASSERT_TRUE(wait_until([&] { return evaluator.seen_count() == 6; }));
  Client reader(listening.path);
  ASSERT_TRUE(reader.send("small{#}\n"));
  EXPECT_EQ(reader.read_to_end(), FakeEvaluator::echo_reply("small"));
}

TEST_F(LaunchSocketSessionTest, ReplyNotTakenWithinTheWriteTimeoutDropsTheConnection) {
  LaunchSocketSession::Limits limits;
  limits.write_timeout = std::chrono::milliseconds(100);
  const std::string big(1024 * 1024, 'z');
  evaluator.policy = [this, big](const std::string&, Reply reply) {
    reply(evaluator.registry.create_with_params(200, "Echo", {big})->id);
  };
  serve(limits);
  Client client(listening.path);
  ASSERT_TRUE(client.send("big{#}\n"));
  ASSERT_TRUE(wait_until([&] { return session_count() == 1 && all_sessions_gone(); }));
  bool closed = false;
  const std::string got = client.read_to_end(&closed);
  EXPECT_TRUE(closed);
  EXPECT_LT(got.size(), FakeEvaluator::echo_reply(big).size());
}

TEST_F(LaunchSocketSessionTest, ClientReadingSteadilyGetsALongReplyPastTheWriteTimeout) {
  LaunchSocketSession::Limits limits;
  // Eighty times the reader's pause, so that a loaded machine's scheduling
  // delays do not look like a stalled reader.
  limits.write_timeout = std::chrono::seconds(2);
  const std::string big(1024 * 1024, 'z');
  evaluator.policy = [this, big](const std::string&, Reply reply) {
    reply(evaluator.registry.create_with_params(200, "Echo", {big})->id);
  };
  serve(limits);
  Client client(listening.path);
  ASSERT_TRUE(client.send("big{#}\n"));
  // A slow reader: longer in all than the deadline (128 pauses at least), but
  // never idle that long.
  std::string got;
  for (std::string piece; !(piece = client.read_some(8 * 1024)).empty();) {
    got += piece;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(got == FakeEvaluator::echo_reply(big)) << "got " << got.size() << " bytes";
}

TEST_F(LaunchSocketSessionTest, PipelinedWriteGetsAReplyForEachServedMessageThenACleanEnd) {
  // Messages written together are served together (up to the bound), each
  // served one is answered, and the client reads every reply and then an end
  // of file, never a reset, even when input was left unserved.
  struct Case {
    const char* name;
    int messages;
    std::size_t text_bytes;
    std::size_t max_messages_per_read;
    int served;  // -1: some, but not all
  } cases[] = {
      {"fifty small messages", 50, 10, 64, 50},
      {"more than are served from one read", 100, 10, 64, 64},
      {"bound of three", 5, 1, 3, 3},
      {"more than one read takes", 200, 1020, 1000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchSocketSession::Limits limits;
    limits.max_messages_per_read = c.max_messages_per_read;
    serve(limits);
    const std::size_t seen_before = evaluator.seen_count();
    std::vector<std::string> texts;
    std::string write;
    for (int i = 0; i < c.messages; ++i) {
      std::string text = std::to_string(i);
      text.resize(c.text_bytes, '.');
      write += text + "{#}\n";
      texts.push_back(std::move(text));
    }
    Client client(listening.path);
    ASSERT_TRUE(client.send(write));
    bool closed = false;
    bool reset = true;
    const std::string got = client.read_to_end(&closed, &reset);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(reset);
    const std::size_t served = evaluator.seen_count() - seen_before;
    if (c.served >= 0) {
      EXPECT_EQ(served, static_cast<std::size_t>(c.served));
    } else {
      EXPECT_GT(served, 0u);
      EXPECT_LT(served, texts.size());
    }
    std::string expected;
    for (std::size_t i = 0; i < served && i < texts.size(); ++i) expected += FakeEvaluator::echo_reply(texts[i]);
    EXPECT_TRUE(got == expected) << "got " << got.size() << " bytes, expected " << expected.size();
    acceptor.reset();
  }
}

TEST_F(LaunchSocketSessionTest, RequestInPiecesOrRepliesMadeLaterGetEveryReplyAndACleanEnd) {
  // A connection is served without the event loop while nothing has to wait;
  // a request that arrives in pieces or replies made later on another thread
  // take the waiting path, and the client sees the same either way.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool later;  // replies made by the test thread after both messages were handed over
  } cases[] = {
      {"whole, replies at once", {"a{#}\nb{#}\n"}, false},
      {"in pieces, replies at once", {"a{#", "}\nb{#}\n"}, false},
      {"whole, replies later", {"a{#}\nb{#}\n"}, true},
      {"in pieces, replies later", {"a", "{#}\nb{#}\n"}, true},
  };
  std::mutex held_mutex;
  std::vector<std::pair<std::string, Reply>> held;
  bool hold = false;
  evaluator.policy = [&](const std::string& text, Reply reply) {
    std::lock_guard<std::mutex> lock(held_mutex);
    if (hold) {
      held.emplace_back(text, std::move(reply));
    } else {
      reply(evaluator.registry.create_with_params(200, "Echo", {text})->id);
    }
  };
  serve();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(held_mutex);
      hold = c.later;
      held.clear();
    }
    Client client(listening.path);
    for (const std::string& piece : c.pieces) ASSERT_TRUE(client.send(piece));
    if (c.later) {
      ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(held_mutex);
        return held.size() == 2;
      }));
      std::lock_guard<std::mutex> lock(held_mutex);
      for (auto& [text, reply] : held) reply(evaluator.registry.create_with_params(200, "Echo", {text})->id);
      held.clear();
    }
    bool closed = false;
    bool reset = true;
    EXPECT_EQ(client.read_to_end(&closed, &reset), FakeEvaluator::echo_reply("a") + FakeEvaluator::echo_reply("b"));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(reset);
  }
}

TEST_F(LaunchSocketSessionTest, ManyConnectionsWaitingAtOnceAreAllServedWithoutLaterOnes) {
  // Clients queued before the acceptor starts, more than a worker takes in
  // one go, and no later connect to wake it again.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<Client>(listening.path));
    ASSERT_TRUE(clients.back()->send(std::to_string(i) + "{#}\n"));
  }
  serve();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    bool closed = false;
    EXPECT_EQ(clients[i]->read_to_end(&closed), FakeEvaluator::echo_reply(std::to_string(i)));
    EXPECT_TRUE(closed);
  }
}

TEST_F(LaunchSocketSessionTest, PipelinedMessagesTakeTurnsBehindFirstMessages) {
  // While "gate" holds the one turn of pipelined messages, every first
  // message is still answered; then the pipelined ones take their turns one
  // connection after another.
  TurnGate gate;
  const std::unique_ptr<Client> holder = serve_with_turns_held(gate);
  Client a(listening.path);
  ASSERT_TRUE(a.send("a1{#}\na2{#}\na3{#}\n"));
  Client b(listening.path);
  ASSERT_TRUE(b.send("b1{#}\nb2{#}\nb3{#}\n"));
  Client lone(listening.path);
  ASSERT_TRUE(lone.send("n{#}\n"));
  EXPECT_EQ(lone.read_to_end(), FakeEvaluator::echo_reply("n"));
  ASSERT_TRUE(wait_until([&] { return seen_text("a1") && seen_text("b1"); }));
  EXPECT_FALSE(seen_text("a2") || seen_text("b2"));
  gate.release();
  EXPECT_EQ(a.read_to_end(), FakeEvaluator::echo_reply("a1") + FakeEvaluator::echo_reply("a2") +
                                 FakeEvaluator::echo_reply("a3"));
  EXPECT_EQ(b.read_to_end(), FakeEvaluator::echo_reply("b1") + FakeEvaluator::echo_reply("b2") +
                                 FakeEvaluator::echo_reply("b3"));
  // Whichever connection went first, each one's second message came before
  // either one's third.
  std::string order;
  for (const std::string& text : turn_order()) order += text[1];
  EXPECT_EQ(order, "2233");
}

TEST_F(LaunchSocketSessionTest, PipelinedTurnsGoRoundUsersBeforeConnections) {
  // Three pipelining connections of one user and one of another: the turns
  // alternate between the users, so the lone connection is not held back
  // behind every connection of the other user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0711));
  std::filesystem::permissions(listening.path, std::filesystem::perms(0666));
  TurnGate gate;
  const std::unique_ptr<Client> holder = serve_with_turns_held(gate);
  std::vector<std::unique_ptr<Client>> own;
  for (const char* name : {"a", "b", "d"}) {
    own.push_back(std::make_unique<Client>(listening.path));
    const std::string n = name;
    ASSERT_TRUE(own.back()->send(n + "1{#}\n" + n + "2{#}\n" + n + "3{#}\n"));
  }
  OtherUserClient nobody(listening.path, 65534);
  std::string nobody_got;
  std::thread other([&] { nobody_got = nobody.ask("c1{#}\nc2{#}\nc3"); });
  const bool all_first = wait_until([&] {
    return seen_text("a1") && seen_text("b1") && seen_text("d1") && seen_text("c1");
  });
  gate.release();
  other.join();
  ASSERT_TRUE(all_first);
  EXPECT_EQ(nobody_got, FakeEvaluator::echo_reply("c1") + FakeEvaluator::echo_reply("c2") +
                            FakeEvaluator::echo_reply("c3"));
  own.clear();
  ASSERT_TRUE(wait_until([&] { return turn_order().size() == 8; }));
  const std::vector<std::string> order = turn_order();
  const auto c3 = std::find(order.begin(), order.end(), "c3");
  EXPECT_LE(c3 - order.begin(), 3) << "the other user's last message waited behind every connection";
}

TEST_F(LaunchSocketSessionTest, ConnectionsOverACapAreRefusedAtOnce) {
  struct Case {
    const char* name;
    std::size_t total;
    std::size_t per_uid;
  } cases[] = {{"in all", 3, 100}, {"per user", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchSocketSession::Limits limits;
    limits.max_connections = c.total;
    limits.max_connections_per_uid = c.per_uid;
    serve(limits);
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 3; ++i) {
      open.push_back(std::make_unique<Client>(listening.path));
      ASSERT_TRUE(open.back()->send("partial"));
    }
    ASSERT_TRUE(wait_until([&] { return session_count() == 3; }));
    Client refused(listening.path);
    bool closed = false;
    EXPECT_EQ(refused.read_to_end(&closed), "");
    EXPECT_TRUE(closed);
    // A place given back is taken again. Connections may be handed over in
    // any order, so what is awaited is that one of the three is gone.
    open.front()->close();
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> lock(sessions_mutex);
      return std::count_if(sessions.begin(), sessions.end(), [](const auto& s) { return s.expired(); }) == 1;
    }));
    Client served(listening.path);
    ASSERT_TRUE(served.send("hello{#}\n"));
    EXPECT_EQ(served.read_to_end(), FakeEvaluator::echo_reply("hello"));
    open.clear();
    acceptor.reset();
    ASSERT_TRUE(wait_until([&] { return all_sessions_gone(); }));
    std::lock_guard<std::mutex> lock(sessions_mutex);
    sessions.clear();
  }
}

TEST_F(LaunchSocketSessionTest, IdleConnectionsHoldLittleMemory) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident memory under ThreadSanitizer is mostly its shadow memory";
#endif
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  constexpr int kIdle = 1000;
  if (files.rlim_max < 2 * kIdle + 100) GTEST_SKIP() << "descriptor limit too low";
  const rlimit raised{std::max<rlim_t>(files.rlim_cur, 2 * kIdle + 100), files.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  serve();
  const long before = resident_kib();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Client>(listening.path));
    ASSERT_TRUE(idle.back()->send("x"));  // a first byte, no delimiter
  }
  ASSERT_TRUE(wait_until([&] { return session_count() == kIdle; }));
  const long grown = resident_kib() - before;
  // A 64 KiB buffer each before the first byte would be 64 MiB.
  EXPECT_LT(grown, 24 * 1024) << "KiB for " << kIdle << " idle connections";
  idle.clear();
  ::setrlimit(RLIMIT_NOFILE, &files);
}

TEST_F(LaunchSocketSessionTest, WritingToAVanishedClientIsAnOrdinaryError) {
  // A write to a closed peer must not raise SIGPIPE (which would end this
  // test program); the agent goes on serving.
  std::mutex mutex;
  std::optional<Reply> held;
  evaluator.policy = [&](const std::string& text, Reply reply) {
    if (text != "hold") {
      reply(0);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    held = std::move(reply);
  };
  serve();
  {
    Client client(listening.path);
    ASSERT_TRUE(client.send("hold{#}\n"));
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return held.has_value();
    }));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    (*held)(0);
    held.reset();
  }
  ASSERT_TRUE(wait_until([&] { return all_sessions_gone(); }));
  Client next(listening.path);
  ASSERT_TRUE(next.send("go{#}\n"));
  EXPECT_EQ(next.read_to_end(), "{\"format_string\":\"OK\",\"status\":200}\n{#}\n");
}

TEST_F(LaunchSocketSessionTest, StartNeedsSharedOwnership) {
  LaunchSocketSession session(boost::asio::make_strand(loop.io.get_executor()), -1, {}, {});
  EXPECT_THROW(session.start([](const std::string&) {}), std::bad_weak_ptr);
}

}  // namespace
