/*
 * Runs real log systems in temporary folders and checks the files they write. Entries given to
 * post_entry wait in a queue until a worker thread turns them into lines, which go to the log file
 * and to the callback if there is one. A test must therefore stop the system or wait for the queue
 * to empty before it looks at the results. Settable clocks fix the timestamps, the backup names
 * and the moments when the file size is checked.
 */
#include "vantrel/diagnostic/LogSystem.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/diagnostic/LogTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Must be called on the thread that posts the entry, because the log line carries the poster's
// handle and not the worker's.
std::string this_thread_handle() {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, static_cast<uintptr_t>(pthread_self()));
  return text;
}

// Lets a test look at the file while the system is still running. Tests read results straight
// after it, so an entry has to count as pending until the worker has finished with it, not just
// until it is taken off the queue.
bool written(const std::shared_ptr<Log::System>& system) {
  return VantrelTest::wait_until([&] { return system->pending_entries() == 0; });
}

TEST(LogSystemTest, LinePrefixAndBanner) {
  VantrelTest::TempDir dir;
  LogTest::Clocks clocks;
  auto system = std::make_shared<Log::System>(dir.path().string(), "Ostrevan", "", "", nullptr, clocks.options());
  // The session started at base_time(); the entry is written 512 ms later.
  clocks.set_utc(LogTest::base_time() + 512ms);
  system->post_entry(Log::Info, "Received TERM signal");
  system->stop();

  const std::string log = VantrelTest::TempDir::read(dir / "Ostrevan.log");
  // The start time ends in 06.533 s, and 533 + 512 = 1045 ms carries into the next second, giving
  // 07.045. The separate 512 column is the time since the session started.
  const std::string line = "2026-01-05 09:03:07.045      512 [" + this_thread_handle() + "]  INFO  Received TERM signal\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The match begins at the closing bracket, so the banner's own time and thread are not checked.
  // Of the two line ends at its end, one belongs to the banner and one closes the log line.
  EXPECT_NE(log.find("] "
                     " INFO  \n\n********** Initializing log session for Ostrevan **********\n"
                     "\nLevels:\n\n\t      Category:             Defaultlevel: INFO\n\n**********\n\n"),
            std::string::npos)
      << log;
  EXPECT_LT(log.find("Initializing log session"), log.find("Received TERM signal"));
}

TEST(LogSystemTest, FolderWithoutSlashAndPrivateFile) {
  VantrelTest::TempDir dir;
  LogTest::Clocks clocks;
  // Neither Logs nor Vantrel exists yet, so the system has to create both levels and put the
  // missing slash before the file name.
  auto system = std::make_shared<Log::System>((dir / "Logs/Vantrel").string(), "agent", "", "", nullptr,
                                              clocks.options());
  EXPECT_EQ(system->log_file_path(), (dir / "Logs/Vantrel/agent.log").string());
  system->stop();
  struct stat info {};
  ASSERT_EQ(stat(system->log_file_path().c_str(), &info), 0);
  // The mask drops the file type bits. 0600 leaves read and write to the owner and nothing to
  // group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LogSystemTest, StopWritesEveryQueuedEntry) {
  VantrelTest::TempDir dir;
  LogTest::Clocks clocks;
  LogTest::Lines lines;
  auto system = std::make_shared<Log::System>(dir.path().string(), "agent", "", "", lines.callback(), clocks.options());
  // Posting this many entries in a tight loop makes it likely that many are still queued when
  // stop() is called, so stop() has to write them out before it returns.
  for (int i = 0; i < 2000; ++i) system->post_entry(Log::Info, "entry " + std::to_string(i));
  system->post_entry(Log::Info, "Ostrevan exiting");
  system->stop();
  system->post_entry(Log::Info, "after stop");

  const std::vector<std::string> texts = lines.texts();
  // 2003 is the banner, 2000 numbered entries, the exit line and the worker's end line. Entry i
  // sits at index i + 1. The entry posted after stop() is dropped without an error.
  ASSERT_EQ(texts.size(), 2003u);
  EXPECT_EQ(texts[1], "entry 0");
  EXPECT_EQ(texts[2000], "entry 1999");
  EXPECT_EQ(texts[2001], "Ostrevan exiting");
  EXPECT_EQ(texts[2002], "Logging thread ended");
  const std::string log = VantrelTest::TempDir::read(dir / "agent.log");
  EXPECT_NE(log.find("Ostrevan exiting\n"), std::string::npos);
  EXPECT_EQ(log.find("after stop"), std::string::npos);
}

TEST(LogSystemTest, WarnFlushesAtOnceInfoWaitsForTheTimer) {
  VantrelTest::TempDir dir;
  LogTest::Clocks clocks;
  Log::SystemOptions options = clocks.options();
  // Keeps the timer out of the first half of the test, so only the WARN entry can push text to the
  // file.
  options.first_flush = std::chrono::hours(1);
  auto system = std::make_shared<Log::System>(dir.path().string(), "agent", "", "", nullptr, options);
  system->post_entry(Log::Info, "quiet line");
  ASSERT_TRUE(written(system));
  // The worker has already handled the line, but it is still buffered and cannot be read from the
  // file.
  EXPECT_EQ(VantrelTest::TempDir::read(dir / "agent.log").find("quiet line"), std::string::npos);
  system->post_entry(Log::Warn, "loud line");
  ASSERT_TRUE(written(system));
  const std::string log = VantrelTest::TempDir::read(dir / "agent.log");
  // The flush caused by the WARN line writes out the whole buffer, so the earlier INFO line
  // appears with it.
  EXPECT_NE(log.find("quiet line\n"), std::string::npos);
  EXPECT_NE(log.find(" WARN  loud line\n"), std::string::npos);
  system->stop();

  // With a short first tick, an INFO line reaches the file without a WARN.
  VantrelTest::TempDir dir2;
  options.first_flush = 5ms;
  options.flush_period = 5ms;
  auto ticking = std::make_shared<Log::System>(dir2.path().string(), "agent", "", "", nullptr, options);
  ticking->post_entry(Log::Info, "ticked line");
  // Polls the file and not the queue: the queue empties when the line is buffered, which may be
  // some time before the tick that flushes it.
  EXPECT_TRUE(VantrelTest::wait_until(
      [&] { return VantrelTest::TempDir::read(dir2 / "agent.log").find("ticked line") != std::string::npos; }));
  ticking->stop();
}

TEST(LogSystemTest, MasksSecretsBeforeWriting) {
  VantrelTest::TempDir dir;
  LogTest::Clocks clocks;
  auto system = std::make_shared<Log::System>(dir.path().string(), "agent", "", "", nullptr, clocks.options());
  // The token holds an escaped quote, so masking has to run on to the real closing quote; stopping
  // early would leave the k in the log.
  system->post_entry(Log::Info, R"(auth {"password":"pass word","token":"t\"k"})");
  system->stop();
  const std::string log = VantrelTest::TempDir::read(dir / "agent.log");
  EXPECT_NE(log.find(R"(auth {"password":"************","token":"************"})"), std::string::npos);
  EXPECT_EQ(log.find("pass word"), std::string::npos);
}

TEST(LogSystemTest, BacksUpAboveSixtyFourMebibytes) {
  struct Case {
    const char* name;
    uintmax_t size;
    bool backed_up;
  };
  // 64 MiB is 67108864 bytes. A file of exactly that size is already backed up, and the largest
  // size left alone is one byte less.
  const Case cases[] = {{"at the limit", 67108863, false}, {"one byte over", 67108864, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::TempDir dir;
    const fs::path log = dir / "agent.log";
    // The suffix is the UTC clock cut to whole seconds: 09:03:06.533 on 2026-01-05 becomes
    // 20260105T090306.
    const fs::path backup = dir / "agent.log.20260105T090306";
    { std::FILE* f = std::fopen(log.c_str(), "w"); std::fclose(f); }
    fs::resize_file(log, c.size);  // sparse: cheap
    LogTest::Clocks clocks;
    clocks.set_steady(10s);  // the first entry checks the size
    auto system = std::make_shared<Log::System>(dir.path().string(), "agent", "", "", nullptr, clocks.options());
    // The banner is the first entry, so the size check is over once the queue is empty. The banner
    // is still buffered at that point, so the check sees exactly c.size.
    ASSERT_TRUE(written(system));
    EXPECT_EQ(fs::exists(backup), c.backed_up);
    // The steady clock has not moved since the first check, so this entry does not start another
    // one, even though the banner takes the file past the limit.
    system->post_entry(Log::Warn, "next entry");
    system->stop();
    if (c.backed_up) {
      // The backup also holds the banner, written out when the file closed.
      EXPECT_GT(fs::file_size(backup), c.size);
      const std::string fresh = VantrelTest::TempDir::read(log);
      // The banner was written before the switch and belongs to the backup; only later entries go
      // to the new file.
      EXPECT_EQ(fresh.find("Initializing log session"), std::string::npos);
      EXPECT_NE(fresh.find("next entry"), std::string::npos);
    } else {
      // An existing log is appended to and not truncated, so it can only have grown.
      EXPECT_GT(fs::file_size(log), c.size);
    }
  }
}

TEST(LogSystemTest, KeepsTheFiveNewestBackups) {
  VantrelTest::TempDir dir;
  const fs::path log = dir / "agent.log";
  for (int day = 1; day <= 7; ++day) dir.write("agent.log.2025010" + std::to_string(day) + "T000000", "old");
  // None of these has the log's name followed by a date, a T and a time, so clean-up must leave
  // them alone. Matching on the start of the name would not do: agent.log.2020010100000x sorts
  // before the 2025 backups and would be deleted first.
  for (const char* other : {"agent.log.keep", "other.log.20200101T000000", "agent.log.2020010100000x"})
    dir.write(other, "not ours");
  { std::FILE* f = std::fopen(log.c_str(), "w"); std::fclose(f); }
  fs::resize_file(log, 67108864);
  LogTest::Clocks clocks;
  clocks.set_steady(10s);
  auto system = std::make_shared<Log::System>(dir.path().string(), "agent", "", "", nullptr, clocks.options());
  ASSERT_TRUE(written(system));
  system->stop();
  for (int day = 1; day <= 7; ++day) {
    SCOPED_TRACE(day);
    // The seven old backups and the new one make eight. Keeping five leaves the new one and days 4
    // to 7, so days 1 to 3 go.
    EXPECT_EQ(fs::exists(dir / ("agent.log.2025010" + std::to_string(day) + "T000000")), day >= 4);
  }
  EXPECT_TRUE(fs::exists(dir / "agent.log.20260105T090306"));
  for (const char* other : {"agent.log.keep", "other.log.20200101T000000", "agent.log.2020010100000x"})
    EXPECT_TRUE(fs::exists(dir / other)) << other;
}

TEST(LogSystemTest, SizeCheckedAtMostEveryFiveSeconds) {
  VantrelTest::TempDir dir;
  const fs::path log = dir / "agent.log";
  LogTest::Clocks clocks;
  clocks.set_steady(10s);
  auto system = std::make_shared<Log::System>(dir.path().string(), "agent", "", "", nullptr, clocks.options());
  ASSERT_TRUE(written(system));  // banner written, size checked at 10 s
  // Grows the file behind the system's back, after the check at 10 s has already passed it.
  fs::resize_file(log, 67108864);
  // 4.9 s after the last check, so the size is not looked at although the file is now over the
  // limit.
  clocks.set_steady(14900ms);
  system->post_entry(Log::Info, "within five seconds");
  ASSERT_TRUE(written(system));
  EXPECT_FALSE(fs::exists(dir / "agent.log.20260105T090306"));
  // Exactly 5 s after the last check, which is enough for the next one.
  clocks.set_steady(15s);
  system->post_entry(Log::Info, "five seconds later");
  ASSERT_TRUE(written(system));
  EXPECT_TRUE(fs::exists(dir / "agent.log.20260105T090306"));
  system->stop();
}

TEST(LogSystemTest, UnusableFolderIsEchoedAndEntriesDropped) {
  VantrelTest::TempDir dir;
  // A regular file in the middle of the path makes creating the folder fail for every user, root
  // included, which permission bits would not do.
  dir.write("file", "a file, not a folder");
  LogTest::Clocks clocks;
  Log::SystemOptions options = clocks.options();
  std::ostringstream out;
  options.echo = true;
  options.echo_out = &out;
  LogTest::Lines lines;
  auto system = std::make_shared<Log::System>((dir / "file/logs").string(), "agent", "", "", lines.callback(), options);
  system->post_entry(Log::Error, "lost");
  system->stop();
  const std::string echoed = out.str();
  EXPECT_NE(echoed.find("ERROR  Failed to create log folder\n"), std::string::npos) << echoed;
  // The open failure is echoed twice, first as a formatted line and then as bare text.
  EXPECT_NE(echoed.find("ERROR  Failed to open log file\nFailed to open log file\n"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.find("lost"), std::string::npos);
  // Without an open file not even the banner reaches the callback.
  EXPECT_TRUE(lines.lines().empty());

  // Without the echo flag nothing is printed.
  std::ostringstream quiet;
  options.echo = false;
  options.echo_out = &quiet;
  auto silent = std::make_shared<Log::System>((dir / "file/logs").string(), "agent", "", "", nullptr, options);
  silent->stop();
  EXPECT_EQ(quiet.str(), "");
}

TEST(LogSystemTest, DeadWorkerStopsQueueing) {
  VantrelTest::TempDir dir;
  LogTest::Clocks clocks;
  LogTest::Lines lines;
  Log::System::LineCallback collect = lines.callback();
  auto system = std::make_shared<Log::System>(
      dir.path().string(), "agent", "", "",
      [&](const char* line) {
        // Throws before collecting, so the "explode" line never shows up in lines. The line that
        // reports the exception passes through here too, but holds only "callback failed" and does
        // not throw again.
        if (std::string(line).find("explode") != std::string::npos) throw std::runtime_error("callback failed");
        collect(line);
      },
      clocks.options());
  system->post_entry(Log::Info, "explode");
  // The three lines are the banner, the report of the exception and the worker's end line.
  ASSERT_TRUE(VantrelTest::wait_until([&] { return lines.lines().size() == 3; }));
  // No worker is left to empty the queue, so post_entry has to refuse these entries; otherwise
  // they would pile up until the system is destroyed.
  for (int i = 0; i < 1000; ++i) system->post_entry(Log::Info, "unwritten");
  EXPECT_EQ(system->pending_entries(), 0u);
  system->stop();
  const std::vector<std::string> texts = lines.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "Logging thread uncaught exception: callback failed");
  // The report was not posted by any caller, so a fixed text takes the place of the thread handle.
  EXPECT_NE(lines.lines()[1].find("[{Not-any-thread}] FATAL  "), std::string::npos) << lines.lines()[1];
  EXPECT_EQ(texts[2], "Logging thread ended");
}

TEST(LogSystemTest, ConfigFilesShownInBanner) {
  VantrelTest::TempDir dir;
  const std::string system_path = dir.write("res/logger_config.json", R"({"Levels":{"session":"DEBUG"}})").string();
  const std::string user_path = dir.write("logger_config.json", R"({"Levels":{"session":"WARN"}})").string();
  LogTest::Clocks clocks;
  LogTest::Lines lines;
  auto system = std::make_shared<Log::System>(dir.path().string(), "agent", system_path, user_path,
                                              lines.callback(), clocks.options());
  EXPECT_EQ(system->category_levels().at("session"), Log::Warn);
  // The lowest threshold counts the default level as well: the lower of INFO for the default and
  // WARN for session is INFO.
  EXPECT_EQ(system->lowest_threshold(), Log::Info);
  system->stop();
  const std::string banner = lines.texts().at(0);
  EXPECT_NE(banner.find("\n     System config: " + system_path + "\n"), std::string::npos) << banner;
  EXPECT_NE(banner.find("\n       User config: " + user_path + "\n"), std::string::npos) << banner;
  EXPECT_NE(banner.find("sessionlevel: WARN"), std::string::npos) << banner;
}

}  // namespace
