/*
 * Sends lines through the SDK's log function and checks what the sink, one plain function for the
 * whole process, receives. The fixture puts in a recording sink before each test and takes it out
 * after, so lines gather in a global list that each test starts empty. The fatal line is checked
 * in a death test, where another sink writes to standard error, because the parent process cannot
 * see what the dying child keeps in memory.
 */
#include "platform/sdk/SdkLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdk/VantrelSDK.h"
#include "tests/support/QtTestApplication.h"

namespace {

using namespace Vantrel::Platform;

struct Line {
  SdkLogLevel level;
  std::string category;
  std::string text;
};

// A sink is a plain function: the test's lines land here (test thread only).
std::vector<Line> received;

void record(SdkLogLevel level, std::string_view category, const std::string& text) {
  // The category comes as a view, so it is copied to outlive the call.
  received.push_back({level, std::string(category), text});
}

struct SdkLog : ::testing::Test {
  SdkLog() {
    received.clear();
    setSdkLogSink(&record);
  }
  ~SdkLog() override { setSdkLogSink(nullptr); }
};

TEST_F(SdkLog, FormattedLinesReachTheSinkAtTheirLevel) {
  struct Case {
    int level;
    SdkLogLevel expected;
  } cases[] = {{1, SdkLogLevel::Info},  {3, SdkLogLevel::Info},  {4, SdkLogLevel::Warning},
               {5, SdkLogLevel::Error}, {6, SdkLogLevel::Error}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    received.clear();
    VNTLogFormat(c.level, "SDKClient", "line %d of %s", c.level, "five");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].level, c.expected);
    EXPECT_EQ(received[0].category, "SDKClient");
    EXPECT_EQ(received[0].text, "line " + std::to_string(c.level) + " of five");
  }
}

TEST_F(SdkLog, NoCategoryIsEmptyAndNoSinkDropsTheLine) {
  VNTLogFormat(3, nullptr, "plain");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].category, "");
  setSdkLogSink(nullptr);
  VNTLogFormat(5, "SDKClient", "dropped");
  EXPECT_EQ(received.size(), 1u);
}

void toStderr(SdkLogLevel level, std::string_view category, const std::string& text) {
  if (level == SdkLogLevel::Fatal) {
    // A view need not end in a null character, hence the explicit length.
    std::fprintf(stderr, "sink got fatal %.*s: %s\n", static_cast<int>(category.size()), category.data(), text.c_str());
  }
}

struct Recorder : KeyValueObserver {
  void observeValueForKeyPath(const std::string&, Observable&, const KeyValueChange&, const void*) override {}
};

using SdkLogDeathTest = SdkLog;

TEST_F(SdkLogDeathTest, AChangeOffTheMainThreadIsLoggedFatalBeforeTheEnd) {
  // Runs the statement in a freshly started copy of the test program instead of a bare fork, which
  // copes badly with threads already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setSdkLogSink(&toStderr);
        VantrelTest::testApplication();
        VNTTransfer t;
        Recorder r;
        static const int kContext = 0;
        t.addObserver(&r, "paused", KeyValueObservingOptionNew, &kContext);
        std::thread([&] { t.setPaused(true); }).join();
      },
      "sink got fatal SDKClient: KVO on background thread: .* \\(key \"paused\"\\)");
}

}  // namespace
