/*
 * Checks the global logging calls: level names, filtering by category, length limits and the
 * clipping of client text. They all work on the one system installed at the time, and nothing
 * passes when there is none. A test that installs a system must therefore take it out again before
 * the next test runs. InstalledSystem does this and also shuts the system down before handing out
 * its lines, so none are missing.
 */
#include "vantrel/diagnostic/Logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/diagnostic/LogTestSupport.h"
#include "tests/support/TempDir.h"
#include "vantrel/diagnostic/LogSystem.h"

namespace {

// Installs a logging system for one test and takes it out again, so the
// lines it collected can be read.
class InstalledSystem {
 public:
  // Installation fails while another system is in place, so two of these objects must not be alive
  // at the same time.
  explicit InstalledSystem(const std::string& config_json = "") {
    const std::string config = config_json.empty() ? "" : dir_.write("logger_config.json", config_json).string();
    EXPECT_TRUE(Log::install_system([&] {
      return std::make_shared<Log::System>(dir_.path().string(), "agent", config, "", lines_.callback(),
                                           clocks_.options());
    }));
  }
  // The system's clocks and line callback point into this object's members. Shutting down in the
  // destructor body ends their use before the members are destroyed. It may be the second
  // shutdown, after texts(), which does nothing more.
  ~InstalledSystem() { Log::shutdown_logging(); }
  // Texts written after the banner; complete once the system is taken out.
  std::vector<std::string> texts() {
    // Ends logging for the rest of the test, so checks such as is_enabled have to come before this
    // call.
    Log::shutdown_logging();
    std::vector<std::string> texts = lines_.texts();
    // Relies on the banner having been collected; erasing from an empty vector is undefined.
    texts.erase(texts.begin());       // the banner
    if (!texts.empty()) texts.pop_back();  // "Logging thread ended"
    return texts;
  }

 private:
  VantrelTest::TempDir dir_;
  LogTest::Clocks clocks_;
  LogTest::Lines lines_;
};

TEST(LoggerTest, LevelNames) {
  // Indexed by the level's number, so the order here has to match the enum from Unknown at 0 to
  // Fatal at 6.
  const char* const names[] = {"UNKNOWN", "DEBUG-EXTRA", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  for (int level = Log::Unknown; level <= Log::Fatal; ++level)
    EXPECT_STREQ(Log::c_str(static_cast<Log::Level>(level)), names[level]);
}

TEST(LoggerTest, NoSystemMeansNothingPasses) {
  // Holds only if no earlier test has left a system installed.
  EXPECT_EQ(Log::current_system(), nullptr);
  EXPECT_FALSE(Log::is_enabled(Log::Fatal, Log::kMain));
  Log::log_printf(Log::Fatal, Log::kMain, "%s", "nothing");
  Log::log_message(Log::Fatal, Log::kMain, "nothing");
}

TEST(LoggerTest, FilterTable) {
  struct Case {
    const char* name;
    std::string config;
    Log::Level level;
    std::string_view category;
    bool passes;
  };
  // An entry passes if it reaches the lower of the default and the category's own threshold. With
  // session at ERROR and the default at INFO, the lower is INFO, so INFO passes. With the default
  // at ERROR and main at INFO, INFO passes for main too.
  const Case cases[] = {
      {"INFO passes by default", "", Log::Info, Log::kMain, true},
      {"FATAL passes by default", "", Log::Fatal, "M.Watchdog", true},
      {"DEBUG dropped by default", "", Log::Debug, Log::kMain, false},
      {"DEBUG-EXTRA dropped by default", "", Log::DebugExtra, Log::kSession, false},
      {"category lowers its threshold", R"({"Levels":{"session":"DEBUG-EXTRA"}})", Log::Debug, Log::kSession, true},
      {"other categories keep the default", R"({"Levels":{"session":"DEBUG-EXTRA"}})", Log::Debug, Log::kMain, false},
      {"category cannot raise its threshold", R"({"Levels":{"session":"ERROR"}})", Log::Info, Log::kSession, true},
      {"category compared by exact text", R"({"Levels":{"session":"DEBUG"}})", Log::Debug, "Session", false},
      {"ad-hoc category configured", R"({"Levels":{"M.Watchdog":"DEBUG"}})", Log::Debug, "M.Watchdog", true},
      {"raised default", R"({"Levels":{"Default":"ERROR"}})", Log::Warn, Log::kMain, false},
      {"raised default, lowered category", R"({"Levels":{"Default":"ERROR","main":"INFO"}})", Log::Info,
       Log::kMain, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledSystem system(c.config);
    EXPECT_EQ(Log::is_enabled(c.level, c.category), c.passes);
    // Called whatever is_enabled said, because both functions have to apply the filter themselves.
    Log::log_printf(c.level, c.category, "printf %d", 1);
    Log::log_message(c.level, c.category, "message");
    const std::vector<std::string> expected =
        c.passes ? std::vector<std::string>{"printf 1", "message"} : std::vector<std::string>{};
    EXPECT_EQ(system.texts(), expected);
  }
}

TEST(LoggerTest, PrintfCutsAt2047Characters) {
  InstalledSystem system;
  const std::string long_text(3000, 'x');
  Log::log_printf(Log::Info, Log::kMain, "%s", long_text.c_str());
  Log::log_printf(Log::Info, Log::kMain, "%s", "");  // empty text: nothing logged
  // Only the printf form has a length limit; ready-made text is logged in full.
  Log::log_message(Log::Info, Log::kMain, std::string(10000, 'y'));
  const std::vector<std::string> texts = system.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(2047, 'x'));
  EXPECT_EQ(texts[1], std::string(10000, 'y'));
}

TEST(LoggerTest, SecondInstallChangesNothingAndShutdownEmpties) {
  VantrelTest::TempDir dir;
  ASSERT_TRUE(Log::install_system([&] { return std::make_shared<Log::System>(dir.path().string(), "a", "", "", nullptr); }));
  bool created = false;
  // The factory may run only when the place is free. Building a system opens a log file and starts
  // a worker, which a refused installation must not do.
  EXPECT_FALSE(Log::install_system([&] {
    created = true;
    return std::shared_ptr<Log::System>();
  }));
  EXPECT_FALSE(created);
  Log::shutdown_logging();
  EXPECT_EQ(Log::current_system(), nullptr);
  EXPECT_FALSE(Log::is_enabled(Log::Fatal, Log::kMain));
  Log::shutdown_logging();  // a second shutdown is harmless
}

TEST(LoggerTest, ClientTextIsClipped) {
  struct Case {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"short", "abc", "abc"},
      {"at the limit", std::string(64, 'x'), std::string(64, 'x')},
      {"long", std::string(2048, 'y'), std::string(64, 'y') + "...(2048 bytes)"},
      {"cut inside a character", std::string(63, 'z') + "\xc3\xa9" + "tail", std::string(63, 'z') + "...(69 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text over 64 bytes is cut and followed by its full length in bytes. In the last case 63 z's,
    // a two-byte character and "tail" make 69 bytes. Byte 64 is the first half of that character,
    // so the cut moves back to 63.
    EXPECT_EQ(Log::clip(c.text), c.logged);
  }
}

}  // namespace
