/*
 * Tests the reading and the keeping of installer progress. parse_progress_piece turns a piece of
 * output into a fraction from 0 to 1, or into nothing, and InstallerProgress holds fractions by id
 * while runs last. Runs that share an id are told apart by what begin returns, which store and end
 * take.
 */
#include "keldrin/InstallerProgress.h"

#include <gtest/gtest.h>

namespace Vantrel::Keldrin {
namespace {

TEST(InstallerProgressTest, ParsesOnlyFinitePercentagesUpToHundred) {
  struct Case {
    const char* piece;
    std::optional<double> fraction;
  };
  // The expected values are divided as floats and then widened: the double 0.9775 differs from
  // 97.75f / 100.0f in its last bits and would fail the exact comparison. Forms that strtod would
  // read, such as inf, 0x40 and 1e2, must give nothing.
  const Case cases[] = {
      {"installer:%97.75\n", static_cast<double>(97.75f / 100.0f)},
      {"installer:% 12\n", static_cast<double>(12.0f / 100.0f)},
      {"installer:%100", 1.0},
      {"installer:%0.5 more text", static_cast<double>(0.5f / 100.0f)},
      {"installer:%.5", static_cast<double>(0.5f / 100.0f)},
      {"installer:%150\n", std::nullopt},
      {"installer:%-5\n", std::nullopt},
      {"installer:%inf\n", std::nullopt},
      {"installer:%nan\n", std::nullopt},
      {"installer:%0x40\n", std::nullopt},
      {"installer:%1e2\n", std::nullopt},
      {"installer:%\n", std::nullopt},
      {"installer:", std::nullopt},
      {"installer:PHASE:Preparing\n", std::nullopt},
      {"Installer:%50\n", std::nullopt},
      {"pmstatus:plug-in:42.5:Unpacking plug-in\n", static_cast<double>(42.5f / 100.0f)},
      {"pmstatus:plug-in:nan:x\n", std::nullopt},
      {"status: plug-in: unpacked\n", 0.5},
      {"status: plug-in: installed\n", 1.0},
      {"status: plug-in: config-files\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(parse_progress_piece(c.piece), c.fraction);
  }
}

TEST(InstallerProgressTest, TwoRunsWithOneIdKeepTheEntryUntilTheLastEnds) {
  InstallerProgress progress;
  EXPECT_FALSE(progress.fraction("g"));
  auto first = progress.begin("g");
  EXPECT_EQ(progress.fraction("g"), 0.0);
  auto second = progress.begin("g");
  progress.store("g", first, 0.4);
  EXPECT_EQ(progress.fraction("g"), 0.4);
  progress.store("g", second, 0.1);
  EXPECT_EQ(progress.fraction("g"), 0.1);
  // The latest store had won, although 0.1 is lower than 0.4. Ending the second run brings back
  // 0.4, so each run's own fraction has to be kept.
  progress.end("g", second);
  EXPECT_EQ(progress.fraction("g"), 0.4);
  progress.end("g", first);
  EXPECT_FALSE(progress.fraction("g"));
  progress.store("g", first, 0.9);  // a late store of an ended run creates nothing
  EXPECT_FALSE(progress.fraction("g"));
}

}  // namespace
}  // namespace Vantrel::Keldrin
