#pragma once
// User settings ("defaults"): one JSON object per domain, stored in
// <folder>/<domain>.json with mode 0600. Every write replaces the file
// atomically (temporary file + rename) under a lock that also holds against
// other processes (the settings tool), so a reader never sees half a file.
//
// A file that is missing, unreadable or not a JSON object reads as empty; the
// first write after that keeps a bad file aside as <file>.corrupt. A write
// while the file is there but cannot be read (no access, no descriptor left)
// fails instead, so settings out of reach for a moment are not lost.
//
// All functions and methods may be called from any thread.
#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Vantrel::Platform {

class DefaultsDomain {
 public:
  // Throws std::invalid_argument when `domain` is not a plain name (letters,
  // digits, '.', '_', '-'; not starting with '.') or `folder` is empty.
  DefaultsDomain(std::string folder, std::string domain);

  const std::string& domain() const { return domain_; }
  const std::string& file_path() const { return file_; }

  // The value under `key`, if any.
  std::optional<Json::Value> get(const std::string& key) const;

  // The value under `key`; when there is none, stores `value` and returns it.
  // Concurrent callers (threads or processes) store one value and all get it.
  // Throws std::runtime_error when the store fails.
  Json::Value get_or_store(const std::string& key, const Json::Value& value) const;

  // Throws std::runtime_error when the store fails.
  void set(const std::string& key, const Json::Value& value) const;

  // Whether a value was there. Throws std::runtime_error when the store fails.
  bool remove(const std::string& key) const;

  // The whole domain (an object; empty when nothing is stored).
  Json::Value all() const;

 private:
  std::string folder_;
  std::string domain_;
  std::string file_;
};

// The folder holding the domain files: $XDG_CONFIG_HOME when it is an absolute
// path, else <account home>/.config; empty when neither is known.
std::string defaults_folder();

// A settings domain in a folder (Env::defaults_location() names the agent's
// own one when it is not in the standard place).
struct DefaultsLocation {
  std::string folder;
  std::string domain;
};

// Registration domain: values consulted after the stored ones, held in memory
// only and never written.
void register_default(const std::string& key, const Json::Value& value);
std::optional<Json::Value> registered_default(const std::string& key);

// A domain file's text as an object; nullopt when it is not one.
std::optional<Json::Value> parse_defaults_text(const std::string& text);

// A stored value as an integer: numbers truncated toward zero (clamped to the
// 64-bit range), booleans 1 or 0, strings their leading decimal integer after
// blanks (0 when there is none, clamped when too long), anything else 0.
int64_t defaults_integer_value(const Json::Value& value);

}  // namespace Vantrel::Platform
