#pragma once
// Captures what the process-wide logging system writes, for tests of what a
// unit logs. Installs a Log::System that writes into a temporary folder of its
// own, with the given configuration, and collects every written line through
// the line callback. The logging system is process-wide: one capture at a time.
// A test that uses it links vantrel_diagnostic, which holds the logging system.
//
// Thread safety: the log calls may run on any thread while a capture is
// installed; the capture's own methods are called by the test's thread.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace VantrelTest {

// One written entry: its level name ("DEBUG", "INFO", ...) and its text,
// without the time, thread and level prefix.
struct LogLine {
  std::string level;
  std::string text;
};

class LogCapture {
 public:
  // `config_json` is a logging configuration file's text, for example
  // R"({"Levels":{"HTTPRequests":"DEBUG"}})"; empty: the defaults (INFO).
  // Throws std::logic_error when a logging system is installed already.
  explicit LogCapture(const std::string& config_json = "");
  // Takes the logging system out again (if finish() has not).
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Takes the logging system out, which writes every entry logged so far, and
  // returns the entries in order, without the session banner and the
  // worker's closing line. Later calls return the same entries.
  std::vector<LogLine> finish();

  // Every line handed to the line callback so far, prefixes included.
  std::vector<std::string> raw_lines() const;

  // The level and text of a written line; the whole line as text when it
  // has no prefix.
  static LogLine parse(const std::string& line);

 private:
  struct Lines {
    std::mutex mutex;  // a leaf: guards `lines` only
    std::vector<std::string> lines;
  };

  TempDir dir_;
  // Shared with the line callback, which runs on the logging worker.
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  bool installed_ = false;
};

}  // namespace VantrelTest
