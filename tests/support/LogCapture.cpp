/*
 * Installs a logging system that writes into a temporary folder, and collects each line its
 * callback delivers into a mutex-guarded list. finish() shuts logging down before it reads that
 * list, so entries still queued are included, then splits the lines and drops the session's own.
 */
#include "tests/support/LogCapture.h"

#include <stdexcept>

#include "vantrel/diagnostic/LogSystem.h"

namespace VantrelTest {

namespace {

const char kBanner[] = "\n\n********** Initializing log session for ";
const char kWorkerEnded[] = "Logging thread ended";

}  // namespace

LogCapture::LogCapture(const std::string& config_json) {
  const std::string config =
      config_json.empty() ? std::string() : dir_.write("logger_config.json", config_json).string();
  // The callback holds only a weak pointer, so a line that arrives after the capture is gone is
  // ignored.
  std::weak_ptr<Lines> weak = lines_;
  Log::System::LineCallback callback = [weak](const char* line) {
    if (auto lines = weak.lock()) {
      std::lock_guard<std::mutex> lock(lines->mutex);
      lines->lines.emplace_back(line);
    }
  };
  Log::SystemOptions options;
  options.echo = false;  // never onto the test's standard output, debugger or not
  installed_ = Log::install_system([&] {
    return std::make_shared<Log::System>((dir_.path() / "logs").string(), "capture", config, "",
                                         callback, options);
  });
  if (!installed_) throw std::logic_error("LogCapture: a logging system is installed already");
}

LogCapture::~LogCapture() {
  if (installed_) Log::shutdown_logging();
}

std::vector<LogLine> LogCapture::finish() {
  if (installed_) {
    Log::shutdown_logging();
    // Keeps the destructor from shutting down a logging system that another capture installed
    // since.
    installed_ = false;
  }
  std::vector<LogLine> out;
  for (const std::string& line : raw_lines()) {
    LogLine entry = parse(line);
    // rfind with position 0 tests for a prefix only.
    if (entry.text.rfind(kBanner, 0) == 0) continue;
    if (entry.level == "INFO" && entry.text == kWorkerEnded) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> LogCapture::raw_lines() const {
  std::lock_guard<std::mutex> lock(lines_->mutex);
  return lines_->lines;
}

LogLine LogCapture::parse(const std::string& line) {
  // "<date> <time> <elapsed> [<thread>] <level, right-aligned>  <text>"
  const size_t close = line.find("] ");
  if (close == std::string::npos) return LogLine{std::string(), line};
  // Skips the padding of the right-aligned level: "[7]   INFO  ready" gives level "INFO" and text
  // "ready".
  const size_t level_begin = line.find_first_not_of(' ', close + 2);
  if (level_begin == std::string::npos) return LogLine{std::string(), line};
  const size_t level_end = line.find(' ', level_begin);
  // Exactly this two-space gap marks a prefix; anything else is returned whole as text.
  if (level_end == std::string::npos || line.compare(level_end, 2, "  ") != 0)
    return LogLine{std::string(), line};
  return LogLine{line.substr(level_begin, level_end - level_begin), line.substr(level_end + 2)};
}

}  // namespace VantrelTest
