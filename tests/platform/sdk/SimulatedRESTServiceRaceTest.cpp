/*
 * Shows that the REST service goes on handling requests on the main loop while the reader of its
 * replies has stopped. A rename request goes out as an encoded archive through a port, is carried
 * out when the test runs the manual scheduler, and is answered on a second port whose handler
 * blocks inside the first reply. The test waits for that block, sends two more renames and sees
 * the last one take effect before it releases the reader. The three replies must then arrive in
 * request order. Handler and test run at the same time, so the replies are shared under a mutex.
 */
#include "platform/sdk/SimulatedRESTService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/messageport/linux/UnixMessagePorts.h"
#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/platform/sdk/SdkTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;

PropertyList rename(const std::string& project, const std::string& name) {
  return PropertyList::dictionary(
      {{"SEL", PropertyList::string("putV1Projects_:")},
       {"url", PropertyList::string("http://127.0.0.1/")},
       {"headers", PropertyList::dictionary()},
       {"params", PropertyList::dictionary({{"project_id", PropertyList::string(project)},
                                            {"name", PropertyList::string(name)}})}});
}

// The bridge's reply port, read by a reader that stops inside the first
// reply (as a bridge stopped with SIGSTOP would): nothing after it is read
// until release().
struct StoppedBridge {
  // Guards what the port's handler and the test share. The handler's wait gives it up while
  // stopped, so count() and release() can still get in.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int32_t, std::optional<PropertyList>>> replies;
  bool released = false;
  // Stays false if the first reply's 30 s run out before release() is called.
  bool releasedInTime = false;
  // Declared last so that it is destroyed first, while the mutex and the replies its handler uses
  // still exist.
  std::unique_ptr<LocalMessagePort> port;

  explicit StoppedBridge(MessagePorts& ports) {
    port = ports.create_local(kRESTReplyPort, [this](int32_t id, const std::string& data) {
      std::unique_lock<std::mutex> lock(mutex);
      replies.emplace_back(id, decode_archive(data));
      // Returns released as it stands when the wait ends: a release() that came earlier counts at
      // once, a timeout gives false.
      if (replies.size() == 1) releasedInTime = changed.wait_for(lock, 30s, [&] { return released; });
    });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return replies.size();
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(SimulatedRESTServiceRaceTest, AStoppedBridgeDoesNotHoldUpTheMainLoop) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  auto scheduler = std::make_shared<ManualScheduler>();
  std::string error;
  Json::Value scenario = *parseScenario(kDemoScenario, &error);
  scenario["server_folder"] = (dir / "server").string();
  auto sdk = std::make_shared<SimulatedSDK>(scheduler, scenario, nullptr);
  sdk->setDatabaseLocation((dir / "db").string());
  auto ports = std::make_shared<UnixMessagePorts>((dir / "ports").string());
  StoppedBridge bridge(*ports);
  ASSERT_NE(bridge.port, nullptr);
  {
    // A reply timeout far beyond the test: a main loop that waited for the
    // bridge would still be waiting when the bridge gives up below.
    SimulatedRESTService service(sdk, scheduler, ports, &error, 60s);
    ASSERT_TRUE(service.listening()) << error;
    auto session = sdk->makeSession("");
    sdk->restProvider().sessionDidChange(session);
    const auto projectName = [&] {
      for (const auto& w : session->workspaces())
        if (w->identifier == "w-1") return w->name;
      return std::string();
    };
    const auto ask = [&](int32_t id, const std::string& name) {
      // Success means delivered, not answered: nothing runs the scheduler in here.
      ASSERT_EQ(ports->send(kRESTRequestPort, id, encode_archive(rename("w-1", name)), 30s, 30s),
                MessagePortSendResult::kSuccess);
    };

    ask(1, "One");
    ASSERT_TRUE(VantrelTest::run_until(*scheduler, [&] { return bridge.count() == 1; }));
    // The bridge reads nothing more now; the main loop answers on.
    ask(2, "Two");
    ask(3, "Three");
    // The last name can only appear if the main loop got past the unread replies to the third
    // request.
    ASSERT_TRUE(VantrelTest::run_until(*scheduler, [&] { return projectName() == "Three"; }));
    bridge.release();
    // No scheduler is passed here: the replies still queued must go out without the main loop.
    ASSERT_TRUE(VantrelTest::wait_until([&] { return bridge.count() == 3; }, 30s));
  }
  // Read without the lock: count() saw the later replies under the same mutex after the handler
  // had set this.
  EXPECT_TRUE(bridge.releasedInTime) << "the main loop waited for the stopped bridge";
  std::lock_guard<std::mutex> lock(bridge.mutex);
  ASSERT_EQ(bridge.replies.size(), 3u);
  const char* names[] = {"One", "Two", "Three"};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(bridge.replies[i].first, i + 1);
    ASSERT_TRUE(bridge.replies[i].second);
    const PropertyList& reply = *bridge.replies[i].second;
    EXPECT_EQ(reply.find("status")->integer_value(), 200);
    EXPECT_EQ(reply.find("body")->find("project")->find("name")->text(), names[i]);
  }
}

}  // namespace
