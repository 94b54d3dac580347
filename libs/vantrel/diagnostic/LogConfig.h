#pragma once
// The logging thresholds and how the two JSON configuration files set them.
//
// A file's top-level "Levels" object maps category texts to levels; its
// "Release" object is applied like the top level, after it. A level is an
// integer (1 to 6) or a level name in any case; anything else is ignored.
// "Default" inside "Levels" also sets the default level.
//
// Not thread-safe: a LogConfig is filled before the logging system starts and
// only read afterwards.
#include <functional>
#include <map>
#include <string>

#include "vantrel/diagnostic/Logger.h"

namespace Json {
class Value;
}

namespace Log {

// Category name -> lowest level it lets through; looked up by string_view.
using CategoryLevels = std::map<std::string, Level, std::less<>>;

class LogConfig {
 public:
  Level default_level = Info;
  // Byte-wise ordered; may hold "Default" too.
  CategoryLevels category_levels;

  // Reads one configuration file and applies it over what is set already.
  // An empty path, a missing file or text that is not JSON contributes
  // nothing (or what the parser produced before the error). Returns whether
  // the file counts as read: its top level had at least one member.
  bool load_file(const std::string& path);

  // As load_file, for a text already in memory.
  bool load_text(const std::string& text);

  // The session banner: name, the configuration files that were read (an
  // empty path means not read) and the thresholds.
  std::string banner(const std::string& name, const std::string& system_path,
                     const std::string& user_path) const;

 private:
  bool apply_document(const Json::Value& root);
  void apply_member(const std::string& name, const Json::Value& value);
};

// Reads a level from a configuration value: 1..6 or an upper-cased level
// name; 0 (ignored) for anything else.
Level level_from_json(const Json::Value& value);

}  // namespace Log
