/*
 * Checks when the watchdog logs an error for a thread key whose time has run out. Most tests
 * inject a clock, so 100 ms pass without sleeping: watch() arms a key, the test moves the clock,
 * and recheck() makes the watchdog look at the new time. One test uses the real clock and polls
 * the log instead. The results are read from a log capture, whose line count is the number of
 * reports.
 */
#include "vantrel/utility/osx/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Other loggers are held to FATAL, so their lines do not upset the exact counts below.
const char kOnlyWatchdog[] = R"({"Levels":{"Default":"FATAL","M.Watchdog":"DEBUG"}})";

// Streams the key to text, so the expected line can be built for whichever thread runs the test.
std::string report_for(boost::thread::id key) {
  std::ostringstream text;
  text << key;
  return "Task with key " + text.str() + " has failed to complete in time, it may be deadlocked";
}

TEST(WatchdogTest, WatchesReportOnceWhenTheirTimeRunsOut) {
  enum Kind { Watch, Unwatch, Advance };
  struct Step {
    Kind kind;
    // Used by Watch and Advance; Unwatch ignores it.
    uint64_t ms;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t reports;
  };
  // A watch is due as soon as its full time has passed: silent at 99, reported at 99 + 1 = 100. A
  // zero watch neither arms nor cancels, so after 50 + 50 the earlier watch of 100 still reports.
  const Case cases[] = {
      {"unwatched in time", {{Watch, 100}, {Advance, 99}, {Unwatch, 0}, {Advance, 1000}}, 0},
      {"runs out once", {{Watch, 100}, {Advance, 99}, {Advance, 1}, {Advance, 1000}}, 1},
      {"not yet due", {{Watch, 100}, {Advance, 99}, {Unwatch, 0}}, 0},
      {"re-watch at 80 restarts: quiet at 179", {{Watch, 100}, {Advance, 80}, {Watch, 100}, {Advance, 99}, {Unwatch, 0}}, 0},
      {"re-watch at 80 restarts: reported at 180", {{Watch, 100}, {Advance, 80}, {Watch, 100}, {Advance, 100}}, 1},
      {"zero arms nothing", {{Watch, 0}, {Advance, 1000}}, 0},
      {"zero leaves an earlier watch running", {{Watch, 100}, {Advance, 50}, {Watch, 0}, {Advance, 50}}, 1},
      {"unwatch of an unknown key", {{Unwatch, 0}, {Advance, 1000}}, 0},
      {"unwatch after the report is silent", {{Watch, 100}, {Advance, 100}, {Unwatch, 0}, {Advance, 100}}, 1},
      {"watched again after the report", {{Watch, 100}, {Advance, 100}, {Watch, 100}, {Advance, 100}}, 2},
  };
  const boost::thread::id key = boost::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::LogCapture capture(kOnlyWatchdog);
    // Atomic, so that the clock callback may read it on another thread while the test advances it.
    std::atomic<steady_clock::rep> now{steady_clock::now().time_since_epoch().count()};
    {
      Watchdog dog([&] { return steady_clock::time_point(steady_clock::duration(now.load())); });
      for (const Step& step : c.steps) {
        switch (step.kind) {
          case Watch: dog.watch(key, step.ms); break;
          case Unwatch: dog.unwatch(key); break;
          // The counter holds steady_clock ticks, so milliseconds must be converted before they
          // are added.
          case Advance: now += std::chrono::duration_cast<steady_clock::duration>(milliseconds(step.ms)).count(); break;
        }
        dog.recheck();
      }
    }
    const auto lines = capture.finish();
    ASSERT_EQ(c.reports, lines.size());
    for (const auto& line : lines) {
      EXPECT_EQ("ERROR", line.level);
      EXPECT_EQ(report_for(key), line.text);
    }
  }
}

TEST(WatchdogTest, EmptyKeyIsNamed) {
  VantrelTest::LogCapture capture(kOnlyWatchdog);
  std::atomic<int> step{0};
  {
    // Step 0 is time 0 and step 1 is 100 ms, exactly the length of the watch.
    Watchdog dog([&] { return steady_clock::time_point(milliseconds(step.load() * 100)); });
    // A default-constructed id belongs to no thread, and Boost prints it as {Not-any-thread}.
    dog.watch(boost::thread::id(), 100);
    dog.recheck();
    step = 1;
    dog.recheck();
  }
  const auto lines = capture.finish();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("Task with key {Not-any-thread} has failed to complete in time, it may be deadlocked", lines[0].text);
}

TEST(WatchdogTest, SteadyClockWatchReportsWithoutHelp) {
  VantrelTest::LogCapture capture(kOnlyWatchdog);
  Watchdog dog;
  dog.watch(boost::this_thread::get_id(), 100);
  // Nothing calls recheck() here, so the report has to come from the watchdog's own timer.
  ASSERT_TRUE(VantrelTest::wait_until([&] {
    for (const auto& line : capture.raw_lines()) {
      if (line.find("it may be deadlocked") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_TRUE(dog.stop());  // the expired watch no longer holds the loop
  const auto lines = capture.finish();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(report_for(boost::this_thread::get_id()), lines[0].text);
}

TEST(WatchdogTest, DestructionEndsTheLoopWhileAWatchStaysArmed) {
  VantrelTest::LogCapture capture(kOnlyWatchdog);
  {
    Watchdog dog([] { return steady_clock::time_point(); });  // time never moves
    // With a fixed clock even 1 ms never passes, so the watch is still armed when the scope ends
    // and must not be reported.
    dog.watch(boost::this_thread::get_id(), 1);
    dog.recheck();
    // stop() gives up after 5 s while a watch is armed; the destructor then ends the loop.
  }
  EXPECT_TRUE(capture.finish().empty());
}

TEST(WatchdogTest, ConcurrentFirstCallsShareOneInstance) {
  // Two threads may race to create the instance; equal addresses show that both got the same one.
  auto a = std::async(std::launch::async, [] { return &Watchdog::instance(); });
  auto b = std::async(std::launch::async, [] { return &Watchdog::instance(); });
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(&Watchdog::instance(), &Watchdog::instance());
}

}  // namespace
