#pragma once
// Shared pieces of the dispatcher and router tests: the process-wide
// dispatcher made clean for every test, with the agent's named handlers, an
// event loop, and settings and folders inside a temporary folder; plus a way
// to ask one request and read the exact reply text.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/GlobalMessageDispatch.h"
#include "agent/LaunchSocketSession.h"
#include "agent/MessageDispatch.h"
#include "agent/NamedHandlers.h"
#include "agent/SegmentCacheRegistry.h"
#include "platform/defaults/DefaultsDomain.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/agent/LaunchSocketTestHarness.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {

// Exact reply texts of the shared records.
inline const std::string kOkReply = "{\"format_string\":\"OK\",\"status\":200}\n";
inline const std::string kInvalidSessionReply =
    "{\"format_string\":\"Invalid session id specified.\",\"status\":483}\n";
inline const std::string kNoHandlersReply = "{\"format_string\":\"No Handlers found.\",\"status\":484}\n";

// A reply callback's landing place; shared so that a late call finds it.
struct Landing {
  std::mutex mutex;
  std::vector<unsigned long long> ids;
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return ids.size();
  }
  unsigned long long first() {
    std::lock_guard<std::mutex> lock(mutex);
    return ids.at(0);
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  // Settings and folders live for the whole suite: the segment cache limit
  // is kept in its setting from one test to the next.
  static void SetUpTestSuite() {
    if (!folder_) folder_ = new TempDir();
    env_ = new Vantrel::Platform::FakeEnv();
    sandbox_agent_folders(*env_, folder_->path());
  }

  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    dispatch().reset();
    dispatch().set_keep_alive(true);
    attach_engine(dispatch(), loop.io, registry_);
    dispatch().set_agent_uid(static_cast<std::uint32_t>(::geteuid()));
  }
  void TearDown() override {
    dispatch().reset();
  }

  static Vantrel::MessageDispatch& dispatch() { return Vantrel::MessageDispatch::instance(); }
  static Vantrel::ResultRegistry& results() { return dispatch().results(); }
  static Vantrel::Platform::DefaultsDomain settings() { return {folder_->path().string(), "test.settings"}; }

  // Starts one request; the landing collects whatever reply ids arrive.
  static std::shared_ptr<Landing> send(const std::string& text, std::uint32_t uid = 0) {
    auto landing = std::make_shared<Landing>();
    Vantrel::GlobalMessageDispatch::async_evaluate(dispatch(), text, uid, [landing](unsigned long long id) {
      std::lock_guard<std::mutex> lock(landing->mutex);
      landing->ids.push_back(id);
    });
    return landing;
  }

  // One request answered at once: its reply text, or nullopt when it gets no
  // answer (and then its reply callback must have been dropped, not kept).
  static std::optional<std::string> ask(const std::string& text, std::uint32_t uid = 0) {
    std::shared_ptr<Landing> landing = send(text, uid);
    if (landing->count() == 0) {
      EXPECT_EQ(landing.use_count(), 1) << "unanswered request kept its reply: " << text;
      return std::nullopt;
    }
    EXPECT_EQ(landing->count(), 1u) << text;
    return Vantrel::take_reply_text(results(), landing->first());
  }

  // Pauses every open session: a paused session runs no throughput timer,
  // whose once-a-second report would otherwise join the queue mid-test.
  static void quiet_sessions() { dispatch().on_system_will_sleep(); }

  static std::string prefs_reply(const std::string& param) {
    return Vantrel::VantrelResultType::build_json(200, "Prefs", {param});
  }

  // The agent's registry, as the Engine makes it: the limit in the settings.
  Vantrel::SegmentCacheRegistry& registry() { return *registry_; }

  static TempDir* folder_;
  static Vantrel::Platform::FakeEnv* env_;
  EventLoop loop;
  const std::shared_ptr<Vantrel::SegmentCacheRegistry> registry_ = Vantrel::SegmentCacheRegistry::from_settings(
      Vantrel::AgentSettings::read(), Vantrel::Platform::Env::current().file_system());
};

inline TempDir* DispatchTest::folder_ = nullptr;
inline Vantrel::Platform::FakeEnv* DispatchTest::env_ = nullptr;

}  // namespace VantrelTest
