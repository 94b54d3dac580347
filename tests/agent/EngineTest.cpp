/*
 * Builds an Engine on the shared MessageDispatch instance and checks what it takes from the
 * settings and hands on. A test first puts the agent's folders in a temporary directory and may
 * store values in the settings, because the engine reads them while it is constructed. The outcome
 * is read back through the dispatcher's cache registry and, in the first test, through a session's
 * library down to its cache. The dispatcher outlives both tests, so an engine's scope ends before
 * the next engine is made.
 */
#include "agent/Engine.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include "agent/DownstreamSession.h"
#include "agent/MessageDispatch.h"
#include "agent/SegmentCacheRegistry.h"
#include "agent/SegmentLibrary.h"
#include "platform/defaults/DefaultsDomain.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/support/TempDir.h"
#include "vantrel/utility/osx/LaunchUtils.h"

namespace Vantrel {
namespace {

// The engine owns the segment cache registry: made from the settings as it
// starts, handed to the dispatcher and its sessions, and gone with the engine
// and its loop; the limit outlives it in the settings only.
TEST(EngineTest, CacheRegistryLivesFromStartToStopAndKeepsItsLimitInTheSettings) {
  Platform::FakeEnv env;  // first: outlives everything the test makes
  VantrelTest::TempDir dir;
  VantrelTest::sandbox_agent_folders(env, dir.path());
  const Platform::DefaultsDomain settings(dir.path().string(), "test.settings");
  settings.set(AgentSettings::kSegmentCacheBytesKey, Json::Value(5000));
  MessageDispatch& dispatch = MessageDispatch::instance();
  // The calls below act as the agent's own user, because set_prefs is refused to users other than
  // that one and root.
  const std::uint32_t uid = dispatch.agent_uid();

  // Weak pointers watch these objects without owning them; a shared pointer here would keep them
  // alive and fail the expiry checks after the block.
  std::weak_ptr<SegmentCacheRegistry> registry;
  std::weak_ptr<DownstreamSession> session;
  std::weak_ptr<SegmentFilesystemCache> cache;
  {
    boost::asio::io_context loop;
    // Declared after the loop, so it is destroyed before the loop it refers to.
    const Engine engine(dispatch, env, loop, Engine::Handlers::kAll);
    registry = dispatch.cache_registry();
    ASSERT_FALSE(registry.expired());
    EXPECT_EQ(registry.lock()->limit(), 5000u);

    Json::Value start;
    start["os_user_id"] = "u";
    ASSERT_TRUE(dispatch.start("s", start, uid));
    session = dispatch.find_session("s", uid);
    ASSERT_EQ(session.lock()->start("c:key", "localhost"), DownstreamSession::StartResult::Started);
    cache = session.lock()->segment_library()->cache();
    ASSERT_FALSE(cache.expired());
    EXPECT_EQ(cache.lock()->limit(), 5000u);

    Json::Value prefs;
    prefs[AgentSettings::kSegmentCacheBytesKey] = 7000;
    ASSERT_TRUE(dispatch.dispatch_named("s", "set_prefs", prefs, [](unsigned long long) {}, uid));
    // The cache was opened at 5000, so 7000 here shows that a new limit reaches open caches too.
    EXPECT_EQ(cache.lock()->limit(), 7000u);
  }
  EXPECT_EQ(dispatch.cache_registry(), nullptr);
  EXPECT_TRUE(session.expired());
  EXPECT_TRUE(cache.expired());
  EXPECT_TRUE(registry.expired());
  EXPECT_EQ(settings.get(AgentSettings::kSegmentCacheBytesKey), Json::Value(7000));

  // The first registry is gone, so the second engine can have 7000 only from the settings.
  boost::asio::io_context loop;
  const Engine engine(dispatch, env, loop, Engine::Handlers::kSession);
  ASSERT_NE(dispatch.cache_registry(), nullptr);
  EXPECT_EQ(dispatch.cache_registry()->limit(), 7000u);
}

// The bounds of one segment download come from the settings once, when the
// engine starts, and go to every session's library through the registry.
TEST(EngineTest, DownloadBoundsAreReadFromTheSettingsAtStart) {
  using Limits = SegmentCacheRegistry::DownloadLimits;
  const Limits defaults;
  struct Case {
    const char* name;
    std::optional<Json::Int64> max_bytes;
    std::optional<Json::Int64> seconds;
    std::uint64_t expected_bytes;
    std::chrono::milliseconds expected_deadline;
  };
  // 5 seconds are expected as 5000 milliseconds. The largest Int64 count of seconds times 1000
  // would overflow, so the deadline stops at the largest millisecond value.
  const Case cases[] = {
      {"absent: defaults, stored", std::nullopt, std::nullopt, defaults.max_body_bytes, defaults.deadline},
      {"set", 1234, 5, 1234, std::chrono::seconds(5)},
      {"zero or less: defaults", 0, -3, defaults.max_body_bytes, defaults.deadline},
      {"seconds past what milliseconds count: the longest deadline", 1,
       std::numeric_limits<Json::Int64>::max(), 1, std::chrono::milliseconds::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so values stored by one are not read by the next.
    Platform::FakeEnv env;
    VantrelTest::TempDir dir;
    VantrelTest::sandbox_agent_folders(env, dir.path());
    const Platform::DefaultsDomain settings(dir.path().string(), "test.settings");
    if (c.max_bytes) settings.set(AgentSettings::kMaxSegmentBytesKey, Json::Value(*c.max_bytes));
    if (c.seconds) settings.set(AgentSettings::kDownloadTimeoutKey, Json::Value(*c.seconds));

    boost::asio::io_context loop;
    const Engine engine(MessageDispatch::instance(), env, loop, Engine::Handlers::kSession);
    const std::shared_ptr<SegmentCacheRegistry> registry = MessageDispatch::instance().cache_registry();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->download_limits().max_body_bytes, c.expected_bytes);
    EXPECT_EQ(registry->download_limits().deadline, c.expected_deadline);
    // Holds for the first case alone, where both keys are absent and the engine writes its
    // defaults back.
    if (!c.max_bytes) {
      EXPECT_EQ(settings.get(AgentSettings::kMaxSegmentBytesKey),
                Json::Value(AgentSettings::kDefaultMaxSegmentBytes));
      EXPECT_EQ(settings.get(AgentSettings::kDownloadTimeoutKey),
                Json::Value(AgentSettings::kDefaultDownloadTimeoutSeconds));
    }
  }
}

}  // namespace
}  // namespace Vantrel
