// The agent in user mode, end to end: its own socket at the fixed path, the
// loopback server as the platform and as the segment store.
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/e2e/AgentHarness.h"
#include "tests/support/JsonText.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {
namespace {

using namespace std::chrono_literals;

// Removes a socket file at the fixed path that nothing answers on (left by
// an earlier run, perhaps of another user, which our agent could not replace).
void remove_stale_socket() {
  struct stat info {};
  if (::lstat(kUserSocketPath, &info) == 0 && S_ISSOCK(info.st_mode) && !answers(kUserSocketPath))
    ::unlink(kUserSocketPath);
}

// A socket file at `path` that nothing listens on, as a killed run leaves.
void make_stale_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.data(), path.size());
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  ASSERT_EQ(bound, 0) << std::strerror(errno);
}

std::string account_name(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : "uid " + std::to_string(uid);
}

#define START_AGENT()                       \
  do {                                      \
    start_agent();                          \
    if (HasFatalFailure() || IsSkipped()) return; \
  } while (0)

class UserModeAgent : public ::testing::Test {
 protected:
  // The fixed socket path lives in /var/tmp, where another agent may listen.
  // Where we may (root, or user namespaces), the tests get a /var/tmp of
  // their own, which the agents they start inherit; otherwise a test that
  // finds the path taken is skipped (and ctest shows it so).
  static void SetUpTestSuite() {
    var_tmp_ = std::make_unique<PrivateMounts>(std::vector<std::string>{"/var/tmp"});
    if (!var_tmp_->mounted())
      std::fprintf(stderr, "no private /var/tmp (%s): tests share %s\n", var_tmp_->why().c_str(), kUserSocketPath);
  }
  static void TearDownTestSuite() { var_tmp_.reset(); }
  static inline std::unique_ptr<PrivateMounts> var_tmp_;

  void SetUp() override {
    ASSERT_FALSE(ostrevan_path().empty()) << "OSTREVAN names no program";
    if (answers(kUserSocketPath)) GTEST_SKIP() << "another agent already answers on " << kUserSocketPath;
    remove_stale_socket();
    server_.route("/", [](const RecordedRequest&) {
      // The long poll: hold it open, as the platform does.
      HttpReply reply;
      reply.stall = HttpReply::Stall::AfterHeaders;
      return reply;
    });
    home_.seed_setting("session_timeout_seconds", 90);
  }

  void TearDown() override {
    if (agent_ && agent_->running()) {
      // Every test ends with an orderly stop: sanitizer findings at shutdown
      // show up as a failed exit status.
      agent_->signal(SIGTERM);
      EXPECT_EQ(agent_->wait_exit(30s), std::optional<int>(0)) << agent_->output();
    }
    agent_.reset();
    remove_stale_socket();
  }

  // Use through START_AGENT, which ends the test when this failed or skipped.
  void start_agent() {
    agent_ = std::make_unique<AgentProcess>(home_, std::vector<std::string>{});
    ASSERT_TRUE(wait_until([&] { return answers(kUserSocketPath) || !agent_->running(); }, 60s));
    if (!agent_->running() && agent_->output().find(" already listens on ") != std::string::npos)
      GTEST_SKIP() << "another agent took " << kUserSocketPath << " first";
    ASSERT_TRUE(agent_->running()) << agent_->output();
  }

  std::string request(const std::string& text) {
    return send_request(kUserSocketPath, text).value_or("<no connection>");
  }
  Json::Value request_json(const std::string& text) { return reply_json(request(text)); }

  std::string environment() const { return "localhost:" + std::to_string(server_.port()); }

  void open_signed_in(const std::string& session) {
    ASSERT_EQ(request(R"({"session_id":")" + session + R"(","start":{"os_user_id":"u"}})"), kOkReply);
    ASSERT_EQ(request(R"({"session_id":")" + session + R"(","auth":{"token":"client7:secret","environment":")" +
                      environment() + R"("}})"),
              kOkReply);
  }

  // Collects notifications of `session` until one carries `data_id`, acking
  // everything seen; returns it (null when none came within `wait_ms`). Each
  // long poll is shorter than a request's own deadline.
  Json::Value collect_result(const std::string& session, const std::string& data_id, std::string& ack,
                             int wait_ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    const int poll_ms = std::min(wait_ms, 5000);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = request_json(R"({"session_id":")" + session +
                                             R"(","get_notifications":{"wait_ms":)" + std::to_string(poll_ms) +
                                             R"(,"ack_id":")" + ack + R"("}})");
      if (reply["status"].asInt() != 200) return Json::Value();
      if (reply["format_string"].asString() != "Notifications") continue;
      const Json::Value& params = reply["params"];
      ack = params[0].asString();
      for (Json::ArrayIndex i = 1; i < params.size(); ++i) {
        Json::Value entry = parse(params[i].asString());
        if (entry["data_id"].asString() == data_id) return entry;
      }
    }
    return Json::Value();
  }

  AgentHome home_;
  LoopbackHttpServer server_;
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(UserModeAgent, StartIsAnsweredWithExactBytesThenClosed) {
  START_AGENT();
  const std::optional<std::string> reply =
      send_request(kUserSocketPath, R"({"session_id":"s","start":{"os_user_id":"u"}})", 30s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "{\"format_string\":\"OK\",\"status\":200}\n{#}\n");
  struct stat info {};
  ASSERT_EQ(::lstat(kUserSocketPath, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UserModeAgent, AuthOpensTheLongPollWithClientIdAndHeaders) {
  START_AGENT();
  open_signed_in("s");
  ASSERT_TRUE(wait_until([&] { return server_.request_count("/") > 0; }));
  const std::vector<RecordedRequest> requests = server_.requests();
  const RecordedRequest* poll = nullptr;
  for (const RecordedRequest& r : requests) {
    if (r.path == "/") poll = &r;
  }
  ASSERT_NE(poll, nullptr);
  EXPECT_EQ(poll->method, "GET");
  EXPECT_EQ(poll->target, "/?timeout=50&id=client7&ack=");
  EXPECT_EQ(poll->header("x-mam-client-key"), "client7:secret");
  EXPECT_EQ(poll->header("x-mam-client-version"), "dev");
}

TEST_F(UserModeAgent, FetchCachesThenHitsWakesCollectorsAndEvictsAtLimitZero) {
  std::string body(256 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : body) c = static_cast<char>(random());
  HttpReply segment;
  segment.body = body;
  server_.route("/seg/d1", segment);
  START_AGENT();
  open_signed_in("s");
  const std::string fetch =
      R"({"session_id":"s","fetch":{"data_id":"d1","location":")" + server_.url("/seg/d1") + R"("}})";

  // A miss: answered at once, the file arrives as a notification.
  ASSERT_EQ(request(fetch), kOkReply);
  std::string ack;
  const Json::Value first = collect_result("s", "d1", ack);
  ASSERT_EQ(first["status"].asInt(), 200) << compact(first);
  const std::string path = first["path"].asString();
  ASSERT_FALSE(path.empty()) << compact(first);
  EXPECT_EQ(TempDir::read(path), body);
  EXPECT_EQ(path.rfind(home_.cache_root().string(), 0), 0u) << path;

  // A hit: same file, no new download.
  ASSERT_EQ(request(fetch), kOkReply);
  const Json::Value second = collect_result("s", "d1", ack);
  EXPECT_EQ(second["status"].asInt(), 200) << compact(second);
  EXPECT_EQ(second["path"].asString(), path);
  EXPECT_EQ(server_.request_count("/seg/d1"), 1u);

  // A collector waiting on another session is woken by that session's fetch
  // from a different connection, long before its wait runs out.
  open_signed_in("w");
  std::string wait_ack;
  request_json(R"({"session_id":"w","get_notifications":{"wait_ms":0,"ack_id":""}})");
  std::atomic<bool> sent{false};
  Json::Value woken;
  const auto started = std::chrono::steady_clock::now();
  std::thread collector([&] {
    sent = true;
    woken = collect_result("w", "d1", wait_ack, 20000);
  });
  ASSERT_TRUE(wait_until([&] { return sent.load(); }));
  const std::string fetch_w =
      R"({"session_id":"w","fetch":{"data_id":"d1","location":")" + server_.url("/seg/d1") + R"("}})";
  EXPECT_EQ(request(fetch_w), kOkReply);
  collector.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(woken["path"].asString(), path) << compact(woken);

  // Released as often as fetched, the file goes once the limit drops to zero.
  EXPECT_EQ(request(R"({"session_id":"s","set_prefs":{"segment_cache_bytes":0}})"), kOkReply);
  EXPECT_TRUE(std::filesystem::exists(path)) << "a referenced file was evicted";
  EXPECT_EQ(request(R"({"session_id":"s","release":{"data_id":"d1"}})"), kOkReply);
  EXPECT_EQ(request(R"({"session_id":"s","release":{"data_id":"d1"}})"), kOkReply);
  EXPECT_EQ(request(R"({"session_id":"w","release":{"data_id":"d1"}})"), kOkReply);
  EXPECT_EQ(request(R"({"session_id":"s","set_prefs":{"segment_cache_bytes":0}})"), kOkReply);
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(path); }));
  const Json::Value prefs = request_json(R"({"session_id":"s","get_prefs":["segment_cache_bytes"]})");
  EXPECT_EQ(prefs["format_string"].asString(), "Prefs");
  EXPECT_EQ(prefs["params"][0].asString(), "{\"segment_cache_bytes\":0}\n");
}

// A second agent finds the socket listened on and ends; its log says why, not
// only that it started.
TEST_F(UserModeAgent, ASecondAgentIsRefusedAndLogsWhy) {
  START_AGENT();
  AgentHome other;
  AgentProcess second(other, std::vector<std::string>{});
  ASSERT_EQ(second.wait_exit(30s), std::optional<int>(1)) << second.output();
  const std::string refusal =
      std::string("An agent of ") + account_name(home_.uid()) + " already listens on " + kUserSocketPath;
  EXPECT_NE(second.output().find(refusal), std::string::npos) << second.output();
  EXPECT_NE(other.log_text().find("ERROR starting up Ostrevan: " + refusal), std::string::npos) << other.log_text();
  EXPECT_EQ(request(R"({"session_id":"s","start":{"os_user_id":"u"}})"), kOkReply);
}

TEST_F(UserModeAgent, EndedSessionIsInvalidAfterwards) {
  START_AGENT();
  ASSERT_EQ(request(R"({"session_id":"s","start":{"os_user_id":"u"}})"), kOkReply);
  ASSERT_EQ(request(R"({"session_id":"s","end":{}})"), kOkReply);
  const std::string invalid = "{\"format_string\":\"Invalid session id specified.\",\"status\":483}\n{#}\n";
  EXPECT_EQ(request(R"({"session_id":"s","get_notifications":{"wait_ms":0}})"), invalid);
  EXPECT_EQ(request(R"({"session_id":"s","fetch":{"data_id":"d"}})"), invalid);
}

TEST_F(UserModeAgent, HostileInputsLeaveTheAgentServing) {
  START_AGENT();
  ASSERT_EQ(request(R"({"session_id":"open","start":{"os_user_id":"u"}})"), kOkReply);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* name;
    std::string bytes;
    std::string reply;  // exact bytes before the agent closes
  };
  const Case cases[] = {
      {"not json", std::string("hello") + kDelimiter, ""},
      {"empty message", kDelimiter, ""},
      {"top-level array", std::string("[1,2]") + kDelimiter, ""},
      {"numeric session id", std::string(R"({"session_id":5,"start":{}})") + kDelimiter, ""},
      {"three members", std::string(R"({"session_id":"s","start":{},"end":{}})") + kDelimiter, ""},
      {"deep nesting", deep + kDelimiter, ""},
      {"binary", std::string("\0\xff\xfe{\"\0", 6) + kDelimiter, ""},
      {"unknown session", std::string(R"({"session_id":"nobody","end":{}})") + kDelimiter,
       "{\"format_string\":\"Invalid session id specified.\",\"status\":483}\n{#}\n"},
      {"unknown message", std::string(R"({"session_id":"open","format_disk":{}})") + kDelimiter,
       "{\"format_string\":\"No Handlers found.\",\"status\":484}\n{#}\n"},
      {"auth with a numeric token", std::string(R"({"session_id":"open","auth":{"token":7}})") + kDelimiter, ""},
      {"wait_ms out of range", std::string(R"({"session_id":"open","get_notifications":{"wait_ms":3000000000}})") +
                                   kDelimiter,
       kOkReply},
      {"fetch with a string for parameters", std::string(R"({"session_id":"open","fetch":"x"})") + kDelimiter,
       kOkReply},
      {"set_prefs with a negative limit", std::string(R"({"session_id":"open","set_prefs":{"segment_cache_bytes":-1}})") +
                                              kDelimiter,
       kOkReply},
      {"over one MiB without a delimiter", std::string(1024 * 1024 + 4096, 'a'), ""},
      // Only the message framed by the full delimiter is served; the one
      // ending in "{#}" alone would end the open session.
      {"second message without its line feed",
       std::string(R"({"session_id":"x","start":{"os_user_id":"u"}})") + kDelimiter +
           R"({"session_id":"open","end":{}})" + "{#}",
       kOkReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> reply = exchange(kUserSocketPath, c.bytes, 30s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, c.reply);
    ASSERT_EQ(request(R"({"session_id":"probe","start":{"os_user_id":"u"}})"), kOkReply) << agent_->output();
  }
  // A client that connects and goes away at once changes nothing either.
  EXPECT_TRUE(answers(kUserSocketPath));
  // And the session that the unframed "end" named is still open.
  EXPECT_EQ(request_json(R"({"session_id":"open","get_notifications":{"wait_ms":0}})")["status"].asInt(), 200);
}

TEST_F(UserModeAgent, TermSignalEndsTheAgentInOrderWhileACollectorWaits) {
  START_AGENT();
  ASSERT_EQ(request(R"({"session_id":"s","start":{"os_user_id":"u"}})"), kOkReply);
  std::atomic<bool> sent{false};
  std::optional<std::string> waiting_reply;
  std::thread collector([&] {
    sent = true;
    waiting_reply =
        send_request(kUserSocketPath, R"({"session_id":"s","get_notifications":{"wait_ms":30000}})", 20s);
  });
  ASSERT_TRUE(wait_until([&] { return sent.load(); }));
  agent_->signal(SIGTERM);
  const std::optional<int> status = agent_->wait_exit(30s);
  collector.join();
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*status, 0) << agent_->output();
  const std::string log = home_.log_text();
  EXPECT_NE(log.find("Received TERM signal"), std::string::npos) << log;
  EXPECT_NE(log.find("main run loop complete"), std::string::npos) << log;
  EXPECT_NE(log.find("Ostrevan exiting"), std::string::npos) << log;
  // The cancelled accept of the stop is no error.
  EXPECT_EQ(log.find("do_accept error"), std::string::npos) << log;
  EXPECT_FALSE(answers(kUserSocketPath));
  // The socket file goes with the agent: left in shared /var/tmp it would
  // refuse every later user who may not remove it.
  struct stat info {};
  EXPECT_NE(::lstat(kUserSocketPath, &info), 0);
}

// Ctrl-C in the terminal that runs the agent, or a hang-up, ends it as
// SIGTERM does: the socket file goes (left behind by root it would refuse
// every other user), and the lines of a run stopped a moment after its start
// reach the log. A job started with SIGINT or SIGHUP ignored (in the
// background of a script, under nohup) keeps ignoring it: one taken would be
// logged before the SIGTERM that follows.
TEST_F(UserModeAgent, InterruptOrHangUpEndsTheAgentAsTermDoesUnlessIgnored) {
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    std::vector<int> signals;
    const char* received;      // logged
    const char* not_received;  // never logged
  };
  const Case cases[] = {
      {"in the foreground", {}, {SIGINT}, "Received INT signal", "Received TERM signal"},
      {"started with SIGINT ignored",
       {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\""},
       {SIGINT, SIGTERM},
       "Received TERM signal",
       "Received INT signal"},
      {"hung up", {}, {SIGHUP}, "Received HUP signal", "Received TERM signal"},
      {"started under nohup",
       {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""},
       {SIGHUP, SIGTERM},
       "Received TERM signal",
       "Received HUP signal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHome home;
    home.seed_setting("session_timeout_seconds", 90);
    AgentProcess agent(home, std::vector<std::string>{}, c.prefix);
    ASSERT_TRUE(wait_until([&] { return answers(kUserSocketPath) || !agent.running(); }, 60s));
    ASSERT_TRUE(agent.running()) << agent.output();
    ASSERT_EQ(request(R"({"session_id":"s","start":{"os_user_id":"u"}})"), kOkReply);
    for (int number : c.signals) agent.signal(number);
    const std::optional<int> status = agent.wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the signals";
    EXPECT_EQ(*status, 0) << agent.output();
    struct stat info {};
    EXPECT_NE(::lstat(kUserSocketPath, &info), 0) << "the socket file stayed";
    const std::string log = home.log_text();
    for (const char* line : {"Ostrevan starting", c.received, "main run loop complete", "Ostrevan exiting"})
      EXPECT_NE(log.find(line), std::string::npos) << line << " missing from:\n" << log;
    EXPECT_EQ(log.find(c.not_received), std::string::npos) << log;
    remove_stale_socket();
  }
}

// A socket nobody listens on, left at the fixed path by another account
// (root's, owner-only), refuses the start and names whose it is (an agent in
// another network namespace could listen on it unseen); one of the agent's
// own account is removed, even where its mode keeps a connect out.
TEST_F(UserModeAgent, ADeadSocketIsRemovedByItsOwnerAndNamedToOthers) {
  ASSERT_NO_FATAL_FAILURE(make_stale_socket(kUserSocketPath));
  const bool root = ::geteuid() == 0;  // the agent runs as another user then
  ASSERT_EQ(::chmod(kUserSocketPath, root ? 0600 : 0), 0);
  AgentProcess agent(home_, std::vector<std::string>{});
  if (root) {
    ASSERT_EQ(agent.wait_exit(30s), std::optional<int>(1)) << agent.output();
    const std::string message = std::string("ERROR starting up Ostrevan: ") + kUserSocketPath +
                                " is a socket of root's; no agent listens on it in this network namespace, and whether one "
                                "in another does cannot be told from this account; only root can remove it\n";
    EXPECT_EQ(agent.errors(), message);
    EXPECT_EQ(::unlink(kUserSocketPath), 0);
  } else {
    ASSERT_TRUE(wait_until([&] { return answers(kUserSocketPath) || !agent.running(); }, 60s));
    EXPECT_TRUE(agent.running()) << agent.output();
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait_exit(30s), std::optional<int>(0)) << agent.output();
  }
}

}  // namespace
}  // namespace VantrelTest
