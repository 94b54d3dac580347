#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/diagnostic/LogTestSupport.h"
#include "tests/support/TempDir.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/diagnostic/Logger.h"

namespace {

// Producers log while the system is taken out: each thread's entries are
// either written in order with no gap, or refused from some point on; none
// is left queued behind a worker that has ended.
TEST(LogSystemRaceTest, ShutdownWhileLogging) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    VantrelTest::TempDir dir;
    LogTest::Clocks clocks;
    LogTest::Lines lines;
    ASSERT_TRUE(Log::install_system([&] {
      return std::make_shared<Log::System>(dir.path().string(), "agent", "", "", lines.callback(), clocks.options());
    }));
    constexpr int kThreads = 4;
    std::atomic<int> started{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([t, &started] {
        started.fetch_add(1);
        for (int n = 0; n < 400; ++n) {
          Log::log_printf(Log::Info, Log::kSession, "t%d n%d {\"token\":\"secret %d\"}", t, n, n);
          if (!Log::is_enabled(Log::Info, Log::kSession)) break;
        }
      });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    const std::shared_ptr<Log::System> system = Log::current_system();
    ASSERT_TRUE(system);
    Log::shutdown_logging();
    for (auto& p : producers) p.join();
    EXPECT_EQ(system->pending_entries(), 0u);

    std::map<int, int> next;  // thread -> next expected number
    for (const std::string& text : lines.texts()) {
      if (text.rfind("t", 0) != 0) continue;  // banner, end line
      int t = -1, n = -1;
      ASSERT_EQ(std::sscanf(text.c_str(), "t%d n%d", &t, &n), 2) << text;
      EXPECT_EQ(n, next[t]) << text;
      next[t] = n + 1;
      EXPECT_NE(text.find("{\"token\":\"************\"}"), std::string::npos) << text;
    }
    ASSERT_FALSE(lines.texts().empty());
    EXPECT_EQ(lines.texts().back(), "Logging thread ended");
  }
}

}  // namespace
