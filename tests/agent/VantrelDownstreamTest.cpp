/*
 * Drives the engine's C interface from the test thread: paired inits and shutdowns, requests
 * answered through a callback, and results read by id until they are released. The fixture opens
 * one init before each test and afterwards shuts down until no event loop is left, so a test may
 * open or close inits of its own. Requests go out through dispatch(), whose returned id the tests
 * feed to the result accessors. The log folder belongs to the whole suite because the logging
 * system outlives single tests, while the settings folder is new for each test.
 */
#include "agent/VantrelDownstream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/MessageDispatch.h"
#include "platform/defaults/DefaultsDomain.h"
#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {
namespace {

// Both fields are atomic because a late answer arrives on the engine thread while the test thread
// polls.
struct Answers {
  std::atomic<int> calls{0};
  // Starts at a value other than 0, since 0 is the id of the plain OK result and must not look
  // like "no answer yet".
  std::atomic<unsigned long long> last{~0ULL};
};

void record(unsigned long long result_id, void* context) {
  auto* answers = static_cast<Answers*>(context);
  // The id goes in before the count, so a thread that sees calls reach 1 also sees the matching
  // id.
  answers->last = result_id;
  ++answers->calls;
}

// The engine and logging are process-wide: one fixture starts them once per
// test and stops them again.
class EngineInterface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log_dir_ = new VantrelTest::TempDir(); }
  static void TearDownTestSuite() {
    // Logging stops before its folder is removed, because the log file lies in it.
    Log::shutdown_logging();
    delete log_dir_;
  }
  void SetUp() override {
    env_.set_defaults_location({dir_.path().string(), "com.vantrel.Ostrevan"});
    ASSERT_EQ(vantrel_downstream_init(log_dir_->path().c_str(), "engine", nullptr, nullptr), 0u);
  }
  // Inits nest, so a single shutdown may not be enough. A test that has already closed its inits
  // makes no turn of the loop.
  void TearDown() override {
    while (MessageDispatch::instance().event_loop()) vantrel_downstream_shutdown(nullptr);
  }

  // The callback's record lives in this call's frame, so use it only for requests answered before
  // the dispatch call returns. With expected_calls 0 the returned id is just the start value of
  // Answers.
  unsigned long long dispatch(const std::string& text, int expected_calls = 1) {
    Answers answers;
    vantrel_downstream_dispatch(text.c_str(), record, &answers);
    EXPECT_EQ(answers.calls.load(), expected_calls) << text;
    return answers.last;
  }

  static VantrelTest::TempDir* log_dir_;  // where the one logging system writes
  Vantrel::Platform::FakeEnv env_;
  VantrelTest::TempDir dir_;
};

VantrelTest::TempDir* EngineInterface::log_dir_ = nullptr;

TEST_F(EngineInterface, NestedInitsNeedAsManyShutdowns) {
  // Second init on top of the one in SetUp: the first shutdown must leave the engine running and
  // the second must stop it.
  EXPECT_EQ(vantrel_downstream_init(log_dir_->path().c_str(), "engine", nullptr, nullptr), 0u);
  EXPECT_EQ(vantrel_downstream_shutdown(nullptr), 0u);
  EXPECT_NE(MessageDispatch::instance().event_loop(), nullptr) << "one init is still open";
  EXPECT_EQ(dispatch(R"({"session_id":"s","start":{"os_user_id":"u"}})"), 0u);
  EXPECT_EQ(vantrel_downstream_shutdown(nullptr), 0u);
  EXPECT_EQ(MessageDispatch::instance().event_loop(), nullptr);
  // The session started above goes with the last shutdown.
  EXPECT_EQ(MessageDispatch::instance().session_count(), 0u);
  // Nothing left to undo.
  EXPECT_EQ(vantrel_downstream_shutdown(nullptr), 0u);
  EXPECT_EQ(MessageDispatch::instance().event_loop(), nullptr);
}

TEST_F(EngineInterface, AccessorsReadRecordsByIdAndUnknownIds) {
  EXPECT_STREQ(vantrel_downstream_result_json(0), "{\"format_string\":\"OK\",\"status\":200}\n");
  EXPECT_EQ(vantrel_downstream_result_status(0), 200);
  EXPECT_STREQ(vantrel_downstream_result_format_string(0), "OK");
  EXPECT_EQ(vantrel_downstream_result_param_count(0), 0u);

  // An id without a record reads as "{}", 0 or an empty text, so callers get a readable string and
  // not a null pointer.
  const unsigned long long unknown = 987654321;
  EXPECT_STREQ(vantrel_downstream_result_json(unknown), "{}");
  EXPECT_EQ(vantrel_downstream_result_status(unknown), 0);
  EXPECT_STREQ(vantrel_downstream_result_format_string(unknown), "");
  EXPECT_EQ(vantrel_downstream_result_param_count(unknown), 0u);
  EXPECT_STREQ(vantrel_downstream_result_param(unknown, 0), "");
  vantrel_downstream_result_release(unknown);
  vantrel_downstream_result_release(0);  // shared: stays
  EXPECT_EQ(vantrel_downstream_result_status(0), 200);
}

TEST_F(EngineInterface, DispatchAnswersThroughTheCallback) {
  // No answer at all for text that is not a request.
  dispatch("not json", 0);
  // Well-formed JSON, but with two actions in one request. It gets no callback, unlike the unknown
  // session below, which is answered with 483.
  dispatch(R"({"session_id":"s","start":{},"end":{}})", 0);

  const unsigned long long invalid = dispatch(R"({"session_id":"nobody","end":{}})");
  EXPECT_EQ(vantrel_downstream_result_status(invalid), 483);
  EXPECT_STREQ(vantrel_downstream_result_format_string(invalid), "Invalid session id specified.");

  ASSERT_EQ(dispatch(R"({"session_id":"s","start":{"os_user_id":"u"}})"), 0u);
  const unsigned long long prefs = dispatch(R"({"session_id":"s","get_prefs":["segment_cache_bytes"]})");
  EXPECT_EQ(vantrel_downstream_result_status(prefs), 200);
  EXPECT_STREQ(vantrel_downstream_result_format_string(prefs), "Prefs");
  ASSERT_EQ(vantrel_downstream_result_param_count(prefs), 1u);
  // The parameter is JSON text of its own, newline included. Its number is above 2147483647, so a
  // cut to a signed 32-bit value would show here.
  EXPECT_STREQ(vantrel_downstream_result_param(prefs, 0), "{\"segment_cache_bytes\":3000000000}\n");
  // With one parameter, index 0 is the only valid one; 1 and -1 test both sides of the range.
  EXPECT_STREQ(vantrel_downstream_result_param(prefs, 1), "");
  EXPECT_STREQ(vantrel_downstream_result_param(prefs, -1), "");
  vantrel_downstream_result_release(prefs);
  EXPECT_STREQ(vantrel_downstream_result_json(prefs), "{}");

  // The engine's own named handlers are registered.
  EXPECT_EQ(dispatch(R"({"session_id":"s","release":{"data_id":"d"}})"), 0u);
  // The session is open, so the status comes from the action itself and not from the session check
  // that gives 483.
  const unsigned long long no_handler = dispatch(R"({"session_id":"s","set_prefs":{}})");
  EXPECT_EQ(vantrel_downstream_result_status(no_handler), 484);
}

TEST_F(EngineInterface, WaitingCollectorIsAnsweredLaterOnTheEngineThread) {
  ASSERT_EQ(dispatch(R"({"session_id":"s","start":{"os_user_id":"u"}})"), 0u);
  // Kept in the test's own frame, because the answer comes after the dispatch call has returned
  // and dispatch() would already have dropped its record.
  Answers answers;
  vantrel_downstream_dispatch(R"({"session_id":"s","get_notifications":{"wait_ms":20}})", record, &answers);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return answers.calls.load() == 1; }));
  // Nothing was there to collect within the 20 ms, so the wait ends with the plain OK result.
  EXPECT_EQ(answers.last.load(), 0u);
}

TEST_F(EngineInterface, LoggingIsSetUpOnceIntoTheGivenFolder) {
  // Holding this pointer keeps the object alive over the shutdown, so equality at the end means
  // the same system and not a new one at a reused address.
  std::shared_ptr<Log::System> system = Log::current_system();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->log_file_path(), (log_dir_->path() / "engine.log").string());
  // A later init in the same process keeps the first logging system.
  vantrel_downstream_shutdown(nullptr);
  VantrelTest::TempDir other;
  ASSERT_EQ(vantrel_downstream_init(other.path().c_str(), "other", "", ""), 0u);
  EXPECT_EQ(Log::current_system(), system);
}

TEST_F(EngineInterface, InitWithoutFolderOrNameFails) {
  // The return value is a result id, with 0 for success, so the accessors can read the failure
  // like any other result.
  const unsigned long long failed = vantrel_downstream_init(nullptr, "engine", nullptr, nullptr);
  EXPECT_EQ(vantrel_downstream_result_status(failed), 500);
}

}  // namespace
}  // namespace Vantrel
