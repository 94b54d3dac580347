#pragma once
// Log::System: a process's one logging system (the agent's and the
// application's). Entries arrive from any thread
// through post_entry, are masked there and queued; a worker thread of this
// object prefixes each with time, elapsed time, thread and level, appends it
// to <folder>/<name>.log, hands the line to the line callback, echoes it to
// standard output when its maker asks (both programs: while a debugger is
// attached), flushes at once from WARN up
// (others on a timer: 1 s after start, then every 60 s) and moves the file
// aside once it exceeds 67,108,863 bytes.
//
// Always owned through std::shared_ptr. post_entry and the threshold reads may
// be called from any thread; stop() from any thread but the worker.
//
// The process-wide instance (what the log calls use) is installed with
// install_system and taken out with shutdown_logging, both under the one
// mutex under which the log calls copy it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "vantrel/diagnostic/LogConfig.h"
#include "vantrel/diagnostic/LogFile.h"
#include "vantrel/diagnostic/Logger.h"

namespace boost::asio {
class io_context;
}

namespace Log {

// What a test may replace; the defaults are what the agent uses, but for
// `echo`, which the agent sets while a debugger is attached.
struct SystemOptions {
  std::function<std::chrono::system_clock::time_point()> utc_clock;     // default: system clock
  std::function<std::chrono::steady_clock::time_point()> steady_clock;  // default: steady clock
  bool echo = false;                 // each line to `echo_out` as well
  std::ostream* echo_out = nullptr;  // default: standard output
  std::chrono::milliseconds first_flush{1000};
  std::chrono::milliseconds flush_period{60000};
};

class System : public std::enable_shared_from_this<System> {
 public:
  using LineCallback = std::function<void(const char*)>;

  // Reads the two configuration files (empty path: none), queues the banner
  // and starts the worker. Throws when the worker cannot be started.
  System(const std::string& folder, const std::string& name, const std::string& system_config_path,
         const std::string& user_config_path, const LineCallback& line_callback);
  System(const std::string& folder, const std::string& name, const std::string& system_config_path,
         const std::string& user_config_path, const LineCallback& line_callback, SystemOptions options);
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Masks `text` and queues it with the calling thread; returns at once.
  // Dropped once stop() has begun or the worker has ended. An entry that is
  // queued is written: the worker's last step closes the queue and writes
  // what it holds, under the same lock producers queue under.
  void post_entry(const Level& level, std::string_view text);

  // Writes every entry queued so far, ends the worker and flushes the file.
  // REQUIRES: not called from the worker thread (the line callback).
  void stop();

  // Thresholds, fixed once constructed.
  Level default_level() const { return config_.default_level; }
  const CategoryLevels& category_levels() const { return config_.category_levels; }
  // The level below which no category passes.
  Level lowest_threshold() const { return lowest_threshold_; }

  const std::string& log_file_path() const { return log_file_path_; }
  // Entries queued and not yet written (or dropped by a failed open).
  size_t pending_entries() const;

 private:
  // A queued entry; its text lives in the batch's byte arena.
  struct Entry {
    Level level;
    pthread_t thread;
    size_t offset;
    size_t length;
  };
  struct Batch {
    std::vector<Entry> entries;
    std::string bytes;
  };

  void worker_body();
  void drain();
  void write_entry(Level level, std::optional<pthread_t> thread, std::string_view text);
  std::string prefix(Level level, std::optional<pthread_t> thread);
  void append_prefix(std::string& out, Level level, std::optional<pthread_t> thread);
  void arm_flush_timer(std::chrono::milliseconds after);
  void check_size();
  void back_up();
  void remove_old_backups();
  void open_file();
  void echo(const std::string& text);

  std::string folder_;
  std::string name_;
  std::string log_file_path_;
  LogFile file_;
  LogConfig config_;
  Level lowest_threshold_ = Info;
  bool echo_ = false;
  LineCallback line_callback_;
  SystemOptions options_;
  std::chrono::system_clock::time_point session_start_;
  std::chrono::steady_clock::time_point last_size_check_{};
  std::unique_ptr<boost::asio::io_context> loop_;
  struct Timer;
  std::unique_ptr<Timer> flush_timer_;
  struct WorkGuard;
  std::unique_ptr<WorkGuard> work_guard_;
  std::thread worker_;
  std::atomic<bool> accepting_{true};  // false once stop() began or the worker ended
  std::atomic<bool> stopping_{false};  // read by the timer handler on the worker
  // Entries waiting for the worker. Producers append under queue_mutex_ and
  // post one drain per batch to the loop; the worker swaps the batch out.
  // A leaf lock: nothing else is taken while it is held.
  mutable Vantrel::Mutex queue_mutex_;
  Batch queued_ GUARDED_BY(queue_mutex_);
  bool drain_posted_ GUARDED_BY(queue_mutex_) = false;
  bool closed_ GUARDED_BY(queue_mutex_) = false;  // set by the worker's last step
  size_t in_flight_ GUARDED_BY(queue_mutex_) = 0;  // swapped out, not yet written
  Batch writing_;              // worker only
  // Prefix pieces kept between lines (worker only).
  std::chrono::system_clock::time_point::rep cached_second_ = -1;
  char cached_date_time_[80] = {};
  std::optional<pthread_t> cached_thread_;
  std::string cached_thread_text_;
  std::string line_;
  bool stopped_ = false;
};

// Installs the system that `create` makes as the process-wide instance when
// none is installed; `create` runs only then, under the instance mutex.
// Returns whether it installed one. Exceptions from `create` propagate.
bool install_system(const std::function<std::shared_ptr<System>()>& create);

// Takes the process-wide instance out (under the mutex) and stops it
// (outside the mutex). Does nothing when none is installed.
void shutdown_logging();

// A shared reference to the process-wide instance; empty when none.
std::shared_ptr<System> current_system();

}  // namespace Log
