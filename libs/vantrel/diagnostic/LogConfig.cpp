/*
 * Turns JSON log settings into a default level and per-category levels, and prints the levels in
 * force as a banner. Both loaders pass their text through the lenient parser to apply_document,
 * which feeds members to apply_member, where level_from_json judges each value. Loads accumulate:
 * a category keeps its level until a later load names it with a valid one, so the order of loads
 * matters.
 */
#include "vantrel/diagnostic/LogConfig.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/JsonText.h"

namespace Log {
namespace {

// Pads on the left and never truncates: "Category:" has 9 characters, so width 15 puts 6 spaces
// before it.
std::string right_aligned(const std::string& text, size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}

Json::Value parse(std::string_view text) {
  // The parser's verdict is not consulted: whatever it produced is used, so
  // a file that breaks off half-way still sets what came before the break.
  return Vantrel::read_json(text, Vantrel::JsonParseMode::Relaxed).value;
}

}  // namespace

Level level_from_json(const Json::Value& value) {
  long long number = 0;
  switch (value.type()) {
    case Json::intValue:
      number = value.asLargestInt();
      break;
    case Json::uintValue:
      // Anything above 6 becomes 0 before the cast, so the cast never meets a value too large for
      // long long.
      number = value.asLargestUInt() > 6 ? 0 : static_cast<long long>(value.asLargestUInt());
      break;
    case Json::stringValue: {
      std::string name = value.asString();
      // Upper-casing makes the match with the level names case-insensitive; the unsigned char
      // parameter matters because toupper is undefined for negative values.
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      for (int level = DebugExtra; level <= Fatal; ++level)
        if (name == c_str(static_cast<Level>(level))) return static_cast<Level>(level);
      return Unknown;
    }
    default:
      return Unknown;
  }
  // Numbers outside the named levels would have no name for the banner or
  // the line prefix; they are ignored like "UNKNOWN".
  if (number < DebugExtra || number > Fatal) return Unknown;
  return static_cast<Level>(number);
}

bool LogConfig::load_file(const std::string& path) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return apply_document(parse(text.str()));
}

bool LogConfig::load_text(const std::string& text) {
  return apply_document(parse(text));
}

bool LogConfig::apply_document(const Json::Value& root) {
  if (!root.isObject()) return false;
  for (auto it = root.begin(); it != root.end(); ++it) apply_member(it.name(), *it);
  // Applied after the root's own members, so a category set in both places ends with the level
  // from "Release".
  const Json::Value& release = root["Release"];
  if (release.isObject())
    for (auto it = release.begin(); it != release.end(); ++it) apply_member(it.name(), *it);
  // True for any non-empty object, even when no level in it was usable.
  return root.size() > 0;
}

void LogConfig::apply_member(const std::string& name, const Json::Value& value) {
  if (name != "Levels" || !value.isObject()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Level level = level_from_json(*it);
    // Skipping keeps the category's earlier level instead of overwriting it with Unknown.
    if (level == Unknown) continue;
    const std::string category = it.name();
    category_levels[category] = level;
    if (category == "Default") default_level = level;
  }
}

std::string LogConfig::banner(const std::string& name, const std::string& system_path,
                              const std::string& user_path) const {
  std::string text = "\n\n********** Initializing log session for ";
  text.append(name).append(" **********\n");
  if (!system_path.empty()) text.append("\n").append(right_aligned("System config: ", 20)).append(system_path).append("\n");
  if (!user_path.empty()) text.append("\n").append(right_aligned("User config: ", 20)).append(user_path).append("\n");
  text.append("\nLevels:\n");
  const auto level_line = [&text](const std::string& category, Level level) {
    text.append("\n\t").append(right_aligned("Category:", 15)).append(right_aligned(category, 20));
    text.append("level: ").append(c_str(level));
  };
  level_line("Default", default_level);
  // "Default" is also stored in the map by apply_member; skipping it here avoids a second line.
  for (const auto& [category, level] : category_levels)
    if (category != "Default") level_line(category, level);
  text.append("\n\n**********\n");
  return text;
}

}  // namespace Log
