#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/sdk/SimulatedSDK.h"
#include "platform/sdk/TransferEngine.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/platform/sdk/SdkTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Holds folder walks at their start while closed, so a test can act while a
// folder is being walked.
class WalkGate {
 public:
  void walk() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++walks_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once a walk has begun (and is held while closed).
  bool waitForWalk() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return walks_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int walks_ = 0;
};

// Opens `gate` when the scope ends, so a failed assertion while a walk is held
// cannot leave the engine's destructor waiting on it until ctest gives up.
// Declare it after whatever owns the engine.
class OpenGateOnExit {
 public:
  explicit OpenGateOnExit(std::shared_ptr<WalkGate> gate) : gate_(std::move(gate)) {}
  ~OpenGateOnExit() { gate_->open(); }
  OpenGateOnExit(const OpenGateOnExit&) = delete;
  OpenGateOnExit& operator=(const OpenGateOnExit&) = delete;

 private:
  std::shared_ptr<WalkGate> gate_;
};

std::unique_ptr<TransferEngine> heldEngine(const std::shared_ptr<ManualScheduler>& clock,
                                           const std::shared_ptr<WalkGate>& gate) {
  SimulatedTransferOptions o;
  o.bytesPerSecond = 1000;
  o.onFolderWalk = [gate](const std::string&) { gate->walk(); };
  return makeSimulatedTransferEngine(clock, o);
}

void writeStems(VantrelTest::TempDir& dir) {
  dir.write("local/stems/a.wav", std::string(1500, 'a'));
  dir.write("local/stems/sub/b.wav", std::string(700, 'b'));
}

// A folder job cancelled, or its engine gone, while its folder is being
// walked: the listing that comes in later is dropped, nothing is written and
// no one is told.
TEST(SimulatedTransfersRaceTest, AJobCancelledOrItsEngineGoneWhileListingIsSafe) {
  VantrelTest::testApplication();
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "engine gone" : "job cancelled");
    VantrelTest::TempDir dir;
    writeStems(dir);
    auto clock = std::make_shared<ManualScheduler>();
    auto gate = std::make_shared<WalkGate>();
    auto engine = heldEngine(clock, gate);
    const OpenGateOnExit opener(gate);
    bool told = false, measured = false;
    const auto job = engine->start((dir / "local/stems").string(),
                                   {(dir / "server").string(), (dir / "server/stems").string()},
                                   [&](int64_t, int64_t, double) { told = true; },
                                   [&](std::optional<VNTError>, const std::string&) { told = true; });
    engine->measure((dir / "local/stems").string(), [&](int64_t) { measured = true; });
    ASSERT_TRUE(gate->waitForWalk());
    if (destroy) {
      // Let the walk run on while the engine goes: its destructor stops and waits for it.
      gate->open();
      engine.reset();
    } else {
      engine->cancel(job);
      gate->open();
      ASSERT_TRUE(VantrelTest::run_until(*clock, [&] { return measured; }));
    }
    clock->runPending();
    clock->advance(3000ms);
    EXPECT_FALSE(told);
    EXPECT_EQ(measured, !destroy);
    EXPECT_FALSE(fs::exists(dir / "server/stems"));
  }
}

// The SDK gone, or the session signed out, while an uploaded folder's size is
// added up: nothing is listed or copied, and nothing touches what is gone.
TEST(SimulatedTransfersRaceTest, AnSdkOrSessionGoneWhileAFolderIsSizedIsSafe) {
  VantrelTest::testApplication();
  for (const bool sdkGone : {true, false}) {
    SCOPED_TRACE(sdkGone ? "SDK gone" : "session gone");
    VantrelTest::TempDir dir;
    writeStems(dir);
    auto clock = std::make_shared<ManualScheduler>();
    auto gate = std::make_shared<WalkGate>();
    std::string error;
    Json::Value scenario = *parseScenario(R"({"accounts": [{"email": "a@b.test", "password": "p"}]})", &error);
    scenario["server_folder"] = (dir / "server").string();
    auto sdk = std::make_shared<SimulatedSDK>(clock, scenario, nullptr, heldEngine(clock, gate));
    auto session = sdk->makeSession("a@b.test");
    auto uploader = session->uploader();
    const OpenGateOnExit opener(gate);
    ASSERT_FALSE(session->uploadAndPublishNewRevision((dir / "local/stems").string(), true, "w1", true, ""));
    ASSERT_TRUE(gate->waitForWalk());
    bool listed = false;
    ASSERT_TRUE(sdk->whenUploadsListed([&] { listed = true; }));
    gate->open();
    if (sdkGone) {
      sdk.reset();
    } else {
      session.reset();
      ASSERT_TRUE(VantrelTest::run_until(*clock, [&] { return listed; }));
    }
    clock->runPending();
    clock->advance(3000ms);
    EXPECT_EQ(listed, !sdkGone);
    EXPECT_TRUE(uploader->transfers().empty());
    EXPECT_FALSE(fs::exists(dir / "server/w1/stems"));
  }
}

}  // namespace
