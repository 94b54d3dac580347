/*
 * Checks LaunchUtils from outside: integer defaults kept as JSON in a temporary folder, the
 * SIGTERM handler and the crash reporter. The defaults tests also read the file itself, so what
 * was stored is checked apart from what was returned. Parts that need a signal, an abort or
 * process-wide crash reporter state run in a child process, which is judged by a pipe, its exit
 * status or the files it leaves behind.
 */
#include "vantrel/utility/osx/LaunchUtils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/crashreporter/CrashReporter.h"
#include "platform/defaults/DefaultsDomain.h"
#include "platform/paths/FolderRoots.h"
#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const char* const kDomain = "com.vantrel.Ostrevan";

class LaunchUtilsTest : public ::testing::Test {
 protected:
  Vantrel::Platform::FakeEnv env_;  // first: outlives what the test makes
  void SetUp() override {
    env_.set_defaults_location({temp_.path().string(), kDomain});
  }
  void TearDown() override {
    env_.set_defaults_location({});
  }
  fs::path file() const { return temp_ / (std::string(kDomain) + ".json"); }
  // Call this only when the file holds valid JSON: the parse result is dereferenced without a
  // check.
  Json::Value stored() const { return *Vantrel::Platform::parse_defaults_text(VantrelTest::TempDir::read(file())); }

  VantrelTest::TempDir temp_;
};

TEST_F(LaunchUtilsTest, FreshKeyStoresItsDefaultOnce) {
  EXPECT_EQ(Vantrel::LaunchUtils::get_integer_default("process_timeout_seconds", 120), 120);
  EXPECT_EQ(stored()["process_timeout_seconds"].asInt64(), 120);
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  // The mask drops the file type bits; what remains must let the owner read and write and nobody
  // else.
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  // A second read, even with another default, returns the stored value and writes nothing.
  EXPECT_EQ(Vantrel::LaunchUtils::get_integer_default("process_timeout_seconds", 7), 120);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  // An unchanged inode shows that the file was not replaced by a newly written one.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(LaunchUtilsTest, StoredValuesReadAsIntegers) {
  struct Case {
    const char* name;
    const char* json;  // the stored value
    int64_t expected;
  };
  // The default of 99 is expected in no row: a key that is present gives its own number, or 0
  // where none can be read from it, as with null and arrays. Strings are read up to the first
  // character that doesn't fit, so " 12abc" gives 12, and digits beyond the 64-bit range are
  // clamped to INT64_MAX. The fraction 7.9 is cut to 7, not rounded.
  const Case cases[] = {
      {"number", "30", 30},
      {"string number", "\"45\"", 45},
      {"string with tail", "\" 12abc\"", 12},
      {"not a number", "\"abc\"", 0},
      {"beyond 32 bits", "5000000000", 5000000000},
      {"fraction", "7.9", 7},
      {"negative", "-3", -3},
      {"boolean", "true", 1},
      {"array", "[1]", 0},
      {"null", "null", 0},
      {"huge string", "\"99999999999999999999999\"", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_.write(file().filename().string(), std::string("{\"k\": ") + c.json + "}");
    EXPECT_EQ(Vantrel::LaunchUtils::get_integer_default("k", 99), c.expected);
    // A present value, whatever it is, is left alone.
    EXPECT_EQ(VantrelTest::TempDir::read(file()), std::string("{\"k\": ") + c.json + "}");
  }
}

TEST_F(LaunchUtilsTest, SetValueSurvivesAndOtherKeysStay) {
  Vantrel::LaunchUtils::set_integer_default("session_timeout_seconds", 30);
  // Too large for 32 bits, and written second to show that a write keeps the keys already there.
  Vantrel::LaunchUtils::set_integer_default("segment_cache_bytes", 5000000000);
  EXPECT_EQ(Vantrel::LaunchUtils::get_integer_default("segment_cache_bytes", 3000000000), 5000000000);
  EXPECT_EQ(Vantrel::LaunchUtils::get_integer_default("session_timeout_seconds", 90), 30);
  // Only the data file and its lock may remain; a temporary file left over from a write would fail
  // here.
  for (const auto& entry : fs::directory_iterator(temp_.path()))
    EXPECT_TRUE(entry.path() == file() || entry.path().string() == file().string() + ".lock") << entry.path();
}

TEST_F(LaunchUtilsTest, CorruptFileIsKeptAsideNotLost) {
  // JSON cut off after the comma, so it can't be parsed.
  temp_.write(file().filename().string(), "{\"session_timeout_seconds\": 30,");
  EXPECT_EQ(Vantrel::LaunchUtils::get_integer_default("session_timeout_seconds", 90), 90);
  // A new file was started with the default, while the old bytes moved unchanged to the .corrupt
  // name.
  EXPECT_EQ(stored()["session_timeout_seconds"].asInt64(), 90);
  EXPECT_EQ(VantrelTest::TempDir::read(file().string() + ".corrupt"), "{\"session_timeout_seconds\": 30,");
}

TEST_F(LaunchUtilsTest, ValueWrittenByTheSettingsTool) {
  const char* binary_dir = std::getenv("VANTREL_BINARY_DIR");
  if (!binary_dir) GTEST_SKIP() << "run through ctest";
  const fs::path tool = fs::path(binary_dir) / "tools/vantrel-defaults";
  ASSERT_TRUE(fs::exists(tool));
  // The tool is a separate process and finds the folder through XDG_CONFIG_HOME. Reading back 30
  // rather than the default of 90 shows that both sides agree on the file's name and format.
  const std::string command = "XDG_CONFIG_HOME='" + temp_.path().string() + "' '" + tool.string() + "' write " +
                              kDomain + " session_timeout_seconds 30";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Vantrel::LaunchUtils::get_integer_default("session_timeout_seconds", 90), 30);
}

// SIGTERM goes to the whole process, so it runs in a child.
TEST_F(LaunchUtilsTest, TermSignalReachesTheHandlerOncePerSignal) {
  // The child reports through this pipe: one R when it is ready, then one T per handled signal.
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    const int out = to_parent[1];
    const auto watch = Vantrel::LaunchUtils::handle_term_signal([out] {
      const char mark = 'T';
      (void)!::write(out, &mark, 1);
    });
    // Sent only after the handler is in place; a SIGTERM that came earlier would end the child.
    const char ready = 'R';
    (void)!::write(out, &ready, 1);
    // pause() returns once a signal has been caught, so the loop keeps the child alive until it is
    // killed.
    for (;;) ::pause();
  }
  ::close(to_parent[1]);
  // Blocks for one byte. The parent has closed its own writing end, so a dead child gives end of
  // file and '\0', which fails the comparison instead of hanging the test.
  auto next = [&] {
    char c = 0;
    return ::read(to_parent[0], &c, 1) == 1 ? c : '\0';
  };
  EXPECT_EQ(next(), 'R');
  // One signal at a time, each waiting for its mark: several pending SIGTERMs can merge into one.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    EXPECT_EQ(next(), 'T') << "signal " << i;
    int status = 0;
    // With WNOHANG, 0 means that the child is still running.
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the signal ended the process";
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(to_parent[0]);
  // The child must have ended by the test's own SIGKILL and not by an earlier signal.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(LaunchUtilsTest, EmptyTermHandlerIsRefused) {
  EXPECT_THROW((void)Vantrel::LaunchUtils::handle_term_signal({}), std::invalid_argument);
}

TEST_F(LaunchUtilsTest, CrashReportHoldsRecentLinesAndNotTheKey) {
  const std::string key = "0123456789abcdef0123456789ABCDEF01234567";
  Vantrel::Platform::FolderRoots roots;
  roots.local_logs = temp_.path().string();
  roots.is_root = true;
  env_.set_folder_roots(roots);
  Vantrel::Platform::DefaultsDomain(temp_.path().string(), kDomain).set("crash_reporter_api_key", key);
  // The child aborts on purpose, and the empty pattern accepts whatever it prints. Starting the
  // reporter twice must still leave a single report.
  EXPECT_DEATH(
      {
        Vantrel::LaunchUtils::start_crash_reporter();
        Vantrel::LaunchUtils::start_crash_reporter();
        Vantrel::LaunchUtils::crash_reporter_log("first line");
        Vantrel::LaunchUtils::crash_reporter_log("last line");
        std::abort();
      },
      "");
  const fs::path folder = temp_ / "Vantrel/CrashReports";
  ASSERT_TRUE(fs::is_directory(folder));
  int reports = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++reports;
    const std::string text = VantrelTest::TempDir::read(entry.path());
    // SIGABRT is signal 6; the newline keeps a longer number from matching.
    EXPECT_NE(text.find("signal 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" $ first line\n"), std::string::npos) << text;
    EXPECT_LT(text.find(" $ first line\n"), text.find(" $ last line\n"));
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_NE(text.find("crash_reporter_log"), std::string::npos) << text;
  }
  // Also catches an empty folder, for which the loop above would have checked nothing.
  EXPECT_EQ(reports, 1);
}

TEST_F(LaunchUtilsTest, CrashReporterWithoutKeyDoesNothing) {
  Vantrel::Platform::FolderRoots roots;
  roots.local_logs = temp_.path().string();
  roots.is_root = true;
  env_.set_folder_roots(roots);
  // The child's memory is its own, so its exit code carries the answer of started() back: 0 when
  // the reporter stayed off.
  EXPECT_EXIT(
      {
        Vantrel::LaunchUtils::start_crash_reporter();
        Vantrel::LaunchUtils::crash_reporter_log("dropped");
        std::_Exit(Vantrel::Platform::CrashReporter::started() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // Without a key, not even the folder for reports is made.
  EXPECT_FALSE(fs::exists(temp_ / "Vantrel"));
}

}  // namespace
