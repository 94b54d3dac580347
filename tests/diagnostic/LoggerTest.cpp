#include "vantrel/diagnostic/Logger.h"

#include <gtest/gtest.h>

TEST(LoggerTest, LevelNames) {
  EXPECT_STREQ(Log::c_str(Log::Unknown), "UNKNOWN");
  EXPECT_STREQ(Log::c_str(Log::DebugExtra), "DEBUG-EXTRA");
  EXPECT_STREQ(Log::c_str(Log::Fatal), "FATAL");
}

TEST(LoggerTest, NoSystemMeansNothingPasses) {
  EXPECT_FALSE(Log::is_enabled(Log::Fatal, Log::kMain));
  Log::log_printf(Log::Fatal, Log::kMain, "%s", "nothing");
}
