// "auth" may replace a library's credentials and cache while fetches start and
// downloads complete on other threads.
#include "agent/SegmentLibrary.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <json/json.h>

#include "agent/SegmentCacheRegistry.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using Vantrel::SegmentLibrary;
using VantrelTest::wait_until;

namespace {

// Four threads run the io_context while one thread swaps credentials and another touches the
// current cache; the main thread issues 120 fetches into that churn, then checks where each result
// landed.
TEST(SegmentLibraryRaceTest, CredentialsChangeWhileFetchesRun) {
  constexpr int kFetches = 120;
  boost::asio::io_context io;
  // Keeps io.run() from returning while no handler is queued, so the pool lasts until
  // work.reset().
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work(io.get_executor());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });

  VantrelTest::TempDir dir;
  VantrelTest::LoopbackHttpServer server;
  VantrelTest::HttpReply body;
  body.body = "segment";
  server.route("/seg", body);
  auto registry = VantrelTest::host_segment_registry();
  const std::string base = (dir / "segcache").string();

  auto service = std::make_shared<Vantrel::Net::HttpService>(io);
  service->init();
  auto library = std::make_shared<SegmentLibrary>(service, registry);
  library->set_credentials("token-a", "one", "dev", base);

  std::mutex mutex;
  std::map<std::string, Json::Value> results;
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};

  std::thread auth([&] {
    for (int i = 0; !done.load(); ++i) {
      // Token and second argument flip together: i = 0 gives token-b with two, i = 1 gives token-a
      // with one.
      library->set_credentials(i % 2 ? "token-a" : "token-b", i % 2 ? "one" : "two", "dev", base);
      std::this_thread::yield();
    }
  });
  std::thread release([&] {
    while (!done.load()) {
      // Fetched ids run from id0 to id119, so "absent" matches none of them.
      if (auto cache = library->cache()) cache->remove_reference("absent");
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kFetches; ++i) {
    const std::string id = "id" + std::to_string(i);
    // id is captured by value because the loop's copy dies before a later callback could read it.
    library->async_fetch(id, server.url("/seg"), [&, id](const Json::Value& value) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        results[id] = value;
      }
      // Counting after the map write means a count of 120 implies 120 finished writes.
      ++calls;
    });
  }
  EXPECT_TRUE(wait_until([&] { return calls.load() >= kFetches; }, std::chrono::seconds(20)));
  done = true;
  auth.join();
  release.join();

  EXPECT_EQ(calls.load(), kFetches) << "each fetch answers exactly once";
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [id, value] : results) {
    SCOPED_TRACE(id);
    const std::string path = value["path"].asString();
    // A swap can fall on either side of a fetch, so id5 may end in base/one/id5 or base/two/id5.
    EXPECT_TRUE(path == base + "/one/" + id || path == base + "/two/" + id) << path;
    EXPECT_TRUE(fs::exists(path));
  }
  // is_empty throws on a missing path, so both directories must exist as well as be empty.
  EXPECT_TRUE(fs::is_empty(fs::path(base) / "one" / "streams"));
  EXPECT_TRUE(fs::is_empty(fs::path(base) / "two" / "streams"));

  library.reset();
  service->shutdown();
  service.reset();
  work.reset();
  // If handlers still hold the context after five seconds, stop() makes run() return so the joins
  // can finish.
  if (!wait_until([&io] { return io.stopped(); }, std::chrono::seconds(5))) io.stop();
  for (auto& t : threads) t.join();
}

}  // namespace
