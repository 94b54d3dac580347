// FoldingLog posted to from many threads at once, as picture loaders do:
// each message is written once, every repeat is counted in some line, and
// the lines stay few.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/FoldingLog.h"

namespace {

using namespace Vantrel;

TEST(FoldingLogRaceTest, ThreadsFloodingTwoMessagesLoseNoRepeat) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20'000;
  const std::string texts[] = {"libpng warning: tRNS: duplicate", "libpng warning: tRNS: invalid"};
  std::mutex mutex;
  std::vector<std::string> lines;
  FoldingLog log(
      [&](QtMsgType, const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
      },
      [] { return std::chrono::steady_clock::time_point(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) log.post(QtInfoMsg, texts[(t + i) % 2]);
    });
  }
  for (auto& thread : threads) thread.join();
  log.flush();
  // Each text: its first line, then its count lines (one when the other
  // text first came, one at flush).
  std::map<std::string, long> told;
  for (const std::string& line : lines) {
    const size_t at = line.find(" (repeated ");
    told[line.substr(0, at)] += at == std::string::npos ? 1 : std::stol(line.substr(at + 11));
  }
  EXPECT_EQ(told, (std::map<std::string, long>{{texts[0], kThreads * kEach / 2}, {texts[1], kThreads * kEach / 2}}));
  EXPECT_LE(lines.size(), 5u);
}

}  // namespace
