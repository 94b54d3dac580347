// The dispatcher's tables and operations, and the kind rules of request
// parameters.
#include "agent/MessageDispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "agent/DownstreamSession.h"
#include "agent/NamedHandlers.h"
#include "agent/SegmentFilesystemCache.h"
#include "agent/SegmentLibrary.h"
#include "platform/env/Env.h"
#include "platform/files/FileSystem.h"
#include "tests/agent/MessageDispatchTestHarness.h"
#include "tests/support/OpenDescriptors.h"
#include "base/JsonText.h"

namespace {

using Vantrel::DownstreamSession;
using VantrelTest::kOkReply;
using namespace std::chrono_literals;

// Drives the process-wide dispatcher both by direct calls and by request text, then checks the
// sessions it holds, the exact replies and the stored settings. The fixture's start opens a
// session without going through JSON text, while ask covers the whole path from text to reply.
// Settings outlive a single test, so tests that change one remove it or put the old value back.
// The parameter and cache limit tests need no dispatcher. Text that fails to parse is reported
// here and becomes a null value, so the caller carries on.
Json::Value parse(const std::string& text) {
  std::optional<Json::Value> value = Vantrel::parse_json(text, Vantrel::JsonParseMode::Classic);
  EXPECT_TRUE(value) << text;
  return value.value_or(Json::Value());
}

// Each row gives one parameter object and what the three readers must make of it, with nullopt for
// a refusal. Kinds are not converted between text and number: "5" is only a string and 5 only an
// integer. Booleans do count as integers 1 and 0, but 5.0 is refused even without a fraction.
// Ranges are judged per reader, so 2147483648 is refused as 32-bit yet accepted as unsigned
// 64-bit, and -1 the other way round.
TEST(RequestParametersTest, KindsAndRanges) {
  struct Case {
    const char* name;
    std::string params;
    std::optional<std::string> text;
    std::optional<std::int32_t> int32;
    std::optional<std::uint64_t> uint64;
  } cases[] = {
      {"string", R"({"v":"5"})", "5", std::nullopt, std::nullopt},
      {"empty string", R"({"v":""})", "", std::nullopt, std::nullopt},
      {"integer", R"({"v":5})", std::nullopt, 5, 5},
      {"zero", R"({"v":0})", std::nullopt, 0, 0},
      {"true", R"({"v":true})", std::nullopt, 1, 1},
      {"false", R"({"v":false})", std::nullopt, 0, 0},
      {"real with no fraction", R"({"v":5.0})", std::nullopt, std::nullopt, std::nullopt},
      {"real", R"({"v":5.5})", std::nullopt, std::nullopt, std::nullopt},
      {"null", R"({"v":null})", std::nullopt, std::nullopt, std::nullopt},
      {"array", R"({"v":[5]})", std::nullopt, std::nullopt, std::nullopt},
      {"object", R"({"v":{"v":5}})", std::nullopt, std::nullopt, std::nullopt},
      {"largest 32-bit", R"({"v":2147483647})", std::nullopt, 2147483647, 2147483647u},
      {"beyond 32-bit", R"({"v":2147483648})", std::nullopt, std::nullopt, 2147483648u},
      {"smallest 32-bit", R"({"v":-2147483648})", std::nullopt, std::numeric_limits<std::int32_t>::min(),
       std::nullopt},
      {"below 32-bit", R"({"v":-2147483649})", std::nullopt, std::nullopt, std::nullopt},
      {"minus one", R"({"v":-1})", std::nullopt, -1, std::nullopt},
      {"smallest 64-bit", R"({"v":-9223372036854775808})", std::nullopt, std::nullopt, std::nullopt},
      {"largest unsigned 64-bit", R"({"v":18446744073709551615})", std::nullopt, std::nullopt,
       std::numeric_limits<std::uint64_t>::max()},
      {"beyond 64-bit", R"({"v":18446744073709551616})", std::nullopt, std::nullopt, std::nullopt},
      {"absent", R"({"w":5})", std::nullopt, std::nullopt, std::nullopt},
      {"parameters are a string", R"("v")", std::nullopt, std::nullopt, std::nullopt},
      {"parameters are an array", R"(["v",5])", std::nullopt, std::nullopt, std::nullopt},
      {"parameters are a number", "5", std::nullopt, std::nullopt, std::nullopt},
      {"parameters are null", "null", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value params = parse(c.params);
    EXPECT_EQ(Vantrel::string_parameter(params, "v"), c.text);
    EXPECT_EQ(Vantrel::int32_parameter(params, "v"), c.int32);
    EXPECT_EQ(Vantrel::uint64_parameter(params, "v"), c.uint64);
  }
}

class MessageDispatchTest : public VantrelTest::DispatchTest {
 protected:
  // A failed assertion here leaves only this helper, and the calling test goes on.
  void start(const std::string& session_id, const std::string& os_user, std::uint32_t uid = 0) {
    Json::Value params(Json::objectValue);
    params["os_user_id"] = os_user;
    ASSERT_TRUE(dispatch().start(session_id, params, uid));
  }
};

TEST_F(MessageDispatchTest, LogoutEndsEverySessionOfOneOsUser) {
  start("a", "u");
  start("b", "u");
  start("c", "v");
  // Two of the three sessions belong to "u", so one is left. The later logout of an unknown user
  // must change nothing.
  dispatch().logout("u", 0);
  EXPECT_EQ(dispatch().session_count(), 1u);
  EXPECT_TRUE(dispatch().is_open("c", 0));
  dispatch().logout("nobody", 0);
  EXPECT_EQ(dispatch().session_count(), 1u);
}

TEST_F(MessageDispatchTest, TimeoutOfAReplacedSessionLeavesTheNewOne) {
  start("s", "u");
  // Holding the old session keeps its address from being reused, so the two pointers surely
  // differ.
  const auto old_session = dispatch().find_session("s");
  start("s", "u");
  const auto new_session = dispatch().find_session("s");
  // The handler must match the session object and not just its id, or a late timeout of the old
  // session would remove its replacement under "s".
  dispatch().session_timeout_handler(old_session);
  EXPECT_EQ(dispatch().find_session("s"), new_session);
  dispatch().session_timeout_handler(new_session);
  EXPECT_EQ(dispatch().find_session("s"), nullptr);
}

// A user's count of live sessions follows every way a session leaves, so a
// user at the cap gets exactly the places given back, and no other user's.
TEST_F(MessageDispatchTest, EveryWayASessionLeavesGivesItsPlaceBack) {
  constexpr std::uint32_t kUid = 7;
  constexpr std::uint32_t kOther = 8;
  const std::size_t cap = Vantrel::MessageDispatch::kMaxSessionsPerUid;
  Json::Value params(Json::objectValue);
  params["os_user_id"] = "u";
  const auto id = [](std::size_t i) { return "s" + std::to_string(i); };
  struct Case {
    const char* name;
    std::function<void()> leave;  // ends s0 of kUid
  };
  // Each way out must free exactly one place of kUid, and each starts with that user at the cap.
  const Case cases[] = {
      {"end", [&] { dispatch().end(id(0), kUid); }},
      {"idle timeout", [&] { dispatch().session_timeout_handler(dispatch().find_session(id(0), kUid)); }},
      {"replaced, then ended", [&] {
         // A restart at the cap is accepted because the id already has its place. It must not
         // count twice, and the end that follows must give back one place, not two.
         ASSERT_TRUE(dispatch().start(id(0), params, kUid));
         dispatch().end(id(0), kUid);
       }},
      {"logout of its os user", [&] {
         Json::Value other(Json::objectValue);
         other["os_user_id"] = "v";
         // Moving s0 to os user "v" lets the logout take that session alone; a logout of "u" would
         // end all the others as well.
         ASSERT_TRUE(dispatch().start(id(0), other, kUid));
         dispatch().logout("v", kUid);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < cap; ++i) ASSERT_TRUE(dispatch().start(id(i), params, kUid)) << i;
    // The same id under another uid is a separate session with its own count, so it is accepted
    // while kUid is full.
    ASSERT_TRUE(dispatch().start(id(0), params, kOther));
    EXPECT_FALSE(dispatch().start(id(cap), params, kUid));
    c.leave();
    EXPECT_FALSE(dispatch().is_open(id(0), kUid));
    // One new session fits and the next is refused, which shows that exactly one place came back.
    EXPECT_TRUE(dispatch().start(id(cap), params, kUid));
    EXPECT_FALSE(dispatch().start(id(cap + 1), params, kUid));
    EXPECT_TRUE(dispatch().is_open(id(0), kOther));
    // The dispatcher is not reset between cases, so both users are emptied here for the next one
    // to start from zero.
    dispatch().logout("u", kUid);
    dispatch().logout("u", kOther);
    EXPECT_EQ(dispatch().session_count(), 0u);
  }
}

TEST_F(MessageDispatchTest, IdleSessionIsRemoved) {
  start("s", "u");
  start("t", "u");
  dispatch().set_session_timeout("s", 20ms);
  // A timeout for an id with no session must be harmless.
  dispatch().set_session_timeout("missing", 20ms);
  // The idle timer starts with the first collection.
  EXPECT_EQ(ask(R"({"session_id":"s","get_notifications":{}})"), kOkReply);
  EXPECT_TRUE(VantrelTest::wait_until([&] { return !dispatch().is_open("s", 0); }));
  // The fixture turns on keep-alive mode, where a new session gets an idle time of zero, so "t"
  // stays open.
  EXPECT_TRUE(dispatch().is_open("t", 0));
}

// Idle sessions hold no descriptor, but memory: all users together keep at
// most "max_sessions" of them, and past that "start" is refused as past a
// user's own cap.
TEST_F(MessageDispatchTest, LiveSessionsOfAllUsersAreCapped) {
  settings().set(Vantrel::AgentSettings::kMaxSessionsKey, Json::Int64(3));
  // The engine reads it as it starts.
  VantrelTest::attach_engine(dispatch(), loop.io, registry_, Vantrel::AgentSettings::read());
  const std::string too_many = R"({"format_string":"Too many open sessions.","status":429})"
                               "\n";
  const auto start_text = [](const char* id) {
    return R"({"session_id":")" + std::string(id) + R"(","start":{"os_user_id":"u"}})";
  };
  EXPECT_EQ(ask(start_text("s"), 1), kOkReply);
  // Counted once the loop's reactor exists, which the first session's timers make.
  const std::size_t descriptors = VantrelTest::open_descriptor_count();
  // The id is the same but the uids differ, so these are two more sessions, and together with that
  // of uid 1 they fill the limit of 3.
  for (std::uint32_t uid : {2u, 3u}) EXPECT_EQ(ask(start_text("s"), uid), kOkReply) << uid;
  EXPECT_EQ(VantrelTest::open_descriptor_count(), descriptors) << VantrelTest::open_descriptor_list();
  // Uid 4 has no session of its own yet, so this refusal comes from the shared limit.
  EXPECT_EQ(ask(start_text("s"), 4), too_many);
  EXPECT_EQ(ask(start_text("t"), 1), too_many);
  EXPECT_EQ(ask(start_text("s"), 1), kOkReply);  // a restart is no new session
  EXPECT_EQ(dispatch().session_count(), 3u);
  // Ending one user's session makes room for a different user, since the limit is shared by all.
  dispatch().end("s", 2);
  EXPECT_EQ(ask(start_text("s"), 4), kOkReply);
  // The settings outlive this test, and a limit of 3 left behind would reach later ones.
  settings().remove(Vantrel::AgentSettings::kMaxSessionsKey);
}

TEST_F(MessageDispatchTest, SleepAndWakeReachEverySession) {
  start("a", "u");
  start("b", "v");
  dispatch().on_system_will_sleep();
  EXPECT_TRUE(dispatch().find_session("a")->paused());
  EXPECT_TRUE(dispatch().find_session("b")->paused());
  dispatch().on_wake_from_sleep();
  EXPECT_FALSE(dispatch().find_session("a")->paused());
  EXPECT_FALSE(dispatch().find_session("b")->paused());
}

TEST_F(MessageDispatchTest, ResetEmptiesEverything) {
  start("s", "u");
  const auto made = results().create(484, "No Handlers found.");
  // Id 0 is the standing OK record, so a record made on request must have a higher one.
  ASSERT_GT(made->id, 0u);
  std::weak_ptr<DownstreamSession> weak = dispatch().find_session("s");
  dispatch().reset();
  EXPECT_EQ(dispatch().session_count(), 0u);
  // The test keeps only a weak pointer, so expiry shows that the dispatcher let go of its own
  // reference too.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(dispatch().event_loop(), nullptr);
  EXPECT_EQ(dispatch().cache_registry(), nullptr);
  EXPECT_EQ(results().get(made->id), nullptr);
  // Reset drops the created record but the OK record still answers at id 0, and numbering starts
  // again at 1.
  EXPECT_EQ(results().get(0)->json, kOkReply);
  EXPECT_EQ(results().create(483, "x")->id, 1u);
  // No handler is left.
  dispatch().attach(VantrelTest::engine_context(loop.io, registry_));
  start("s", "u");
  // The session is open, so the false result comes from the lack of a handler.
  EXPECT_FALSE(dispatch().dispatch_named("s", "fetch", Json::Value(), [](unsigned long long) {}, 0));
}

TEST_F(MessageDispatchTest, LaterRegistrationReplacesAHandler) {
  start("s", "u");
  int calls = 0;
  dispatch().register_handler("x", [&](auto, const Json::Value&, auto) { calls += 1; });
  dispatch().register_handler("x", [&](auto, const Json::Value&, auto) { calls += 10; });
  EXPECT_TRUE(dispatch().dispatch_named("s", "x", Json::Value(), [](unsigned long long) {}, 0));
  // The two handlers add different amounts: 10 means the second ran alone, 11 would mean both ran
  // and 1 only the first.
  EXPECT_EQ(calls, 10);
  // A registered handler is not enough; without an open session the call is refused.
  EXPECT_FALSE(dispatch().dispatch_named("missing", "x", Json::Value(), [](unsigned long long) {}, 0));
}

TEST_F(MessageDispatchTest, SetPrefsChangesAndKeepsTheLimit) {
  auto& registry = this->registry();
  const std::uint64_t before = registry.limit();
  start("s", "u");
  EXPECT_EQ(ask(R"({"session_id":"s","set_prefs":{"segment_cache_bytes":12345}})"), kOkReply);
  EXPECT_EQ(registry.limit(), 12345u);
  EXPECT_EQ(settings().get("segment_cache_bytes"), Json::Value(12345));
  EXPECT_EQ(ask(R"({"session_id":"s","get_prefs":["segment_cache_bytes"]})"),
            prefs_reply("{\"segment_cache_bytes\":12345}\n"));
  // A boolean is read as an integer here too, so true sets the limit to 1 byte.
  EXPECT_EQ(ask(R"({"session_id":"s","set_prefs":{"segment_cache_bytes":true}})"), kOkReply);
  EXPECT_EQ(registry.limit(), 1u);
  // The limit is also written to its setting, which the next test's registry reads, so the earlier
  // value is put back.
  registry.set_limit(before);
}

// The callback given to the registry stores the limit and may throw. Storing has to come before
// the new limit is applied, so that after a failure the registry and the cache it already made
// both still hold 5000. Once storing works, the same call changes both to 10.
TEST(SegmentCacheLimitTest, ALimitThatCannotBeStoredChangesNothing) {
  VantrelTest::TempDir dir;
  bool fail = true;
  Vantrel::SegmentCacheRegistry registry(Vantrel::Platform::Env::host().file_system(), 5000,
                                         [&fail](std::uint64_t) {
                                           if (fail) throw std::runtime_error("cannot store the segment cache limit");
                                         },
                                         {});
  const auto cache = registry.get_or_create((dir / "segcache").string(), "env");
  EXPECT_THROW(registry.set_limit(10), std::runtime_error);
  EXPECT_EQ(registry.limit(), 5000u);
  EXPECT_EQ(cache->limit(), 5000u);
  fail = false;
  registry.set_limit(10);
  EXPECT_EQ(registry.limit(), 10u);
  EXPECT_EQ(cache->limit(), 10u);
}

TEST_F(MessageDispatchTest, DefaultEnvironmentIsASetting) {
  using Vantrel::AgentSettings;
  settings().remove(AgentSettings::kDefaultEnvironmentKey);
  EXPECT_EQ(AgentSettings::read().default_environment, AgentSettings::kBuiltInEnvironment);
  // Reading an absent setting also writes the built-in value back, so the setting exists
  // afterwards.
  EXPECT_EQ(settings().get(AgentSettings::kDefaultEnvironmentKey), Json::Value(AgentSettings::kBuiltInEnvironment));
  settings().set(AgentSettings::kDefaultEnvironmentKey, Json::Value("localhost"));
  EXPECT_EQ(AgentSettings::read().default_environment, "localhost");
  // A value of the wrong kind falls back to the built-in host.
  settings().set(AgentSettings::kDefaultEnvironmentKey, Json::Value(7));
  EXPECT_EQ(AgentSettings::read().default_environment, AgentSettings::kBuiltInEnvironment);

  // "auth" without an environment signs in to the host the engine read as it
  // started.
  settings().set(AgentSettings::kDefaultEnvironmentKey, Json::Value("localhost"));
  VantrelTest::attach_engine(dispatch(), loop.io, registry_, AgentSettings::read());
  // Removing the setting after the engine has read it shows that "auth" uses the value from the
  // start and does not read the setting again.
  settings().remove(AgentSettings::kDefaultEnvironmentKey);
  start("s", "u");
  EXPECT_EQ(ask(R"({"session_id":"s","auth":{"token":"client:secret"}})"), kOkReply);
  const auto cache = dispatch().find_session("s")->segment_library()->cache();
  ASSERT_NE(cache, nullptr);
  // The cache folder is named after the host, which tells where the sign-in went.
  EXPECT_EQ(std::filesystem::path(cache->root()).filename(), "localhost");
}

// Outside keep-alive mode every new session reads its idle time from the
// settings as it is made, so a change needs no restart.
TEST_F(MessageDispatchTest, EachNewSessionReadsItsIdleTimeout) {
  using namespace std::chrono_literals;
  using Vantrel::AgentSettings;
  struct Case {
    const char* name;
    // With nullopt the setting is left absent, which is the case that tests the default.
    std::optional<Json::Int64> stored;
    bool keep_alive;
    std::chrono::microseconds timeout;
  } cases[] = {
      {"absent: default, stored", std::nullopt, false, 90s},
      {"five seconds", 5, false, 5s},
      {"zero disables", 0, false, 0s},
      {"negative disables", -3, false, -3s},
      {"keep-alive mode", 5, true, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings().remove(AgentSettings::kSessionTimeoutKey);
    if (c.stored) settings().set(AgentSettings::kSessionTimeoutKey, Json::Value(*c.stored));
    // The mode is set before the session starts, because the idle time is chosen as the session is
    // made.
    dispatch().set_keep_alive(c.keep_alive);
    // Starting "s" again replaces the session of the previous case, so each case examines a newly
    // made one.
    start("s", "u");
    // Stored whole seconds become a duration as they stand: 5 gives 5s, and -3 stays -3s instead
    // of being raised to zero. Keep-alive mode gives zero even though 5 is stored.
    EXPECT_EQ(dispatch().find_session("s")->idle_timeout(), c.timeout);
    if (!c.stored) {
      // The default of 90 seconds is written to the settings when none was there.
      EXPECT_EQ(settings().get(AgentSettings::kSessionTimeoutKey), Json::Value(Json::Int64(90)));
    }
  }
  settings().remove(AgentSettings::kSessionTimeoutKey);
}

}  // namespace
