/*
 * Loads log thresholds from JSON files and checks the resulting levels, the load result and the
 * banner text. The table test loads a system file and then a user file into one config, so a
 * category named in both takes the user file's level. It then compares the default level and the
 * whole category map. The other tests check what load_file returns for usable and unusable files,
 * and the exact layout of the banner. Files are written to temporary folders, and no test shares a
 * config with another.
 */
#include "vantrel/diagnostic/LogConfig.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/TempDir.h"

namespace {

struct Case {
  const char* name;
  std::string system_file;  // "" = no such file
  std::string user_file;
  Log::Level default_level;
  // Compared as a whole map, so an entry that should have been ignored fails a case just as a
  // missing one does.
  Log::CategoryLevels categories;
};

TEST(LogConfigTest, ThresholdsFromSystemThenUserFile) {
  const Case cases[] = {
      {"no files", "", "", Log::Info, {}},
      {"user file wins", R"({"Levels":{"session":"DEBUG"}})", R"({"Levels":{"session":"WARN"}})", Log::Info,
       {{"session", Log::Warn}}},
      {"user top level beats system Release",
       R"({"Release":{"Levels":{"session":"ERROR"}},"Levels":{"session":"DEBUG"}})",
       R"({"Levels":{"session":"WARN"}})", Log::Info, {{"session", Log::Warn}}},
      {"Release applied after its own file's top level",
       R"({"Release":{"Levels":{"main":"ERROR"}},"Levels":{"main":"DEBUG"}})", "", Log::Info,
       {{"main", Log::Error}}},
      {"Default inside Levels", R"({"Levels":{"Default":"error"}})", "", Log::Error, {{"Default", Log::Error}}},
      {"top-level Default is not a threshold", R"({"Default":"DEBUG","Levels":{}})", "", Log::Info, {}},
      {"names in any case, integers", R"({"Levels":{"a":"debug","b":"Debug-Extra","c":3,"d":"fatal"}})", "",
       Log::Info, {{"a", Log::Debug}, {"b", Log::DebugExtra}, {"c", Log::Info}, {"d", Log::Fatal}}},
      {"ignored levels",
       R"({"Levels":{"a":3.0,"b":"UNKNOWN","c":"verbose","d":true,"e":null,"f":[],"g":0,"h":7,"i":-1,"j":{}}})",
       "", Log::Info, {}},
      {"ignored level keeps earlier one", R"({"Levels":{"main":"DEBUG"}})", R"({"Levels":{"main":"loud"}})",
       Log::Info, {{"main", Log::Debug}}},
      {"non-object parts", R"({"Levels":["main"],"Release":3})", R"([1,2])", Log::Info, {}},
      {"comments accepted", "// agent levels\n{\"Levels\":{/* here */\"main\":\"WARN\"}}", "", Log::Info,
       {{"main", Log::Warn}}},
      {"broken JSON keeps what came before the break", R"({"Levels":{"main":"WARN","x":)", "", Log::Info,
       {{"main", Log::Warn}}},
      {"case-sensitive categories", R"({"Levels":{"Session":"DEBUG","session":"ERROR"}})", "", Log::Info,
       {{"Session", Log::Debug}, {"session", Log::Error}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::TempDir dir;
    Log::LogConfig config;
    // The order of the two loads matters: in "user file wins", session becomes DEBUG here and WARN
    // with the next load. An empty text gives an empty path, not an empty file, so "no files"
    // loads nothing at all.
    config.load_file(c.system_file.empty() ? "" : dir.write("system.json", c.system_file).string());
    config.load_file(c.user_file.empty() ? "" : dir.write("user.json", c.user_file).string());
    // A "Default" inside Levels sets this field and also stays in the map under its own name, so
    // both are checked.
    EXPECT_EQ(config.default_level, c.default_level);
    EXPECT_EQ(config.category_levels, c.categories);
  }
}

TEST(LogConfigTest, FileCountsAsReadWithAnyTopLevelMember) {
  VantrelTest::TempDir dir;
  Log::LogConfig config;
  // One member at the top level is enough, even one that sets no level. The config is reused
  // below, and b.json still gives false after this true, so the result speaks for one load only.
  EXPECT_TRUE(config.load_file(dir.write("a.json", R"({"comment":"nothing else"})").string()));
  EXPECT_FALSE(config.load_file(dir.write("b.json", "{}").string()));
  EXPECT_FALSE(config.load_file(dir.write("c.json", "not json").string()));
  EXPECT_FALSE(config.load_file((dir / "missing.json").string()));
  EXPECT_FALSE(config.load_file(""));
}

TEST(LogConfigTest, Banner) {
  Log::LogConfig config;
  // Categories are printed in byte order, capitals before small letters, and right-aligned so that
  // 20 characters follow the colon: 8 blanks and 12 letters for HTTPRequests, 13 and 7 for
  // session. An empty path leaves out its config line.
  config.load_text(R"({"Levels":{"Default":"ERROR","session":"DEBUG","HTTPRequests":"DEBUG-EXTRA"}})");
  EXPECT_EQ(config.banner("Ostrevan", "/res/logger_config.json", ""),
            "\n\n********** Initializing log session for Ostrevan **********\n"
            "\n     System config: /res/logger_config.json\n"
            "\nLevels:\n"
            "\n\t      Category:             Defaultlevel: ERROR"
            "\n\t      Category:        HTTPRequestslevel: DEBUG-EXTRA"
            "\n\t      Category:             sessionlevel: DEBUG"
            "\n\n**********\n");

  // With nothing loaded the map has no "Default" entry, yet the banner still prints one with the
  // default level.
  Log::LogConfig none;
  EXPECT_EQ(none.banner("agent", "", "/u/logger_config.json"),
            "\n\n********** Initializing log session for agent **********\n"
            "\n       User config: /u/logger_config.json\n"
            "\nLevels:\n"
            "\n\t      Category:             Defaultlevel: INFO"
            "\n\n**********\n");
}

}  // namespace
