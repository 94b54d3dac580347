/*
 * Masks and queues log entries on the calling thread and writes them on one worker thread that
 * runs an asio loop. post_entry appends to queued_ under queue_mutex_ and posts drain() for the
 * first entry of a batch; drain() swaps the batch out and passes each entry to write_entry, which
 * builds the prefixed line, opens the file when needed, appends to it and at intervals has its
 * size checked. The file, the prefix caches and writing_ need no lock, because the worker alone
 * uses them until stop() has joined it. stop() has to post its marker before it drops the work
 * guard, and joins after both.
 */
#include "vantrel/diagnostic/LogSystem.h"

// asio's fenced blocks use std::atomic_thread_fence, which GCC's
// ThreadSanitizer build warns about; asio's own locking is what TSan sees.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/machine/ThreadName.h"
#include "vantrel/diagnostic/Masking.h"

namespace Log {
namespace {

// Fits the limit every system puts on thread names.
constexpr const char* kWorkerName = "Log::System";
static_assert(std::char_traits<char>::length(kWorkerName) <= Vantrel::Platform::kMaxThreadNameLength);

constexpr uintmax_t kMaxLogFileSize = 67108863;
constexpr auto kSizeCheckInterval = std::chrono::nanoseconds(5000000000LL);
// Backed-up log files kept beside the current one; older ones are deleted.
constexpr std::size_t kKeptBackups = 5;

std::tm utc_fields(std::chrono::system_clock::time_point when) {
  // Rounds toward the past, so a time before 1970 falls in the same second that append_prefix
  // computes for its cache.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(when));
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  return fields;
}

// pthread_t is a pointer on some systems and an integer on others.
template <typename Handle>
uintptr_t handle_bits(Handle handle) {
  if constexpr (std::is_pointer_v<Handle>)
    return reinterpret_cast<uintptr_t>(handle);
  else
    return static_cast<uintptr_t>(handle);
}

}  // namespace

struct System::Timer {
  explicit Timer(boost::asio::io_context& loop) : timer(loop) {}
  boost::asio::steady_timer timer;
};

// Counts as outstanding work: while it exists, run() does not return for lack of handlers.
struct System::WorkGuard {
  explicit WorkGuard(boost::asio::io_context& loop) : guard(loop.get_executor()) {}
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

System::System(const std::string& folder, const std::string& name, const std::string& system_config_path,
               const std::string& user_config_path, const LineCallback& line_callback)
    : System(folder, name, system_config_path, user_config_path, line_callback, SystemOptions()) {}

System::System(const std::string& folder, const std::string& name, const std::string& system_config_path,
               const std::string& user_config_path, const LineCallback& line_callback, SystemOptions options)
    : folder_(folder), name_(name), line_callback_(line_callback), options_(std::move(options)) {
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
  log_file_path_ = folder_ + name_ + ".log";
  if (!options_.utc_clock) options_.utc_clock = [] { return std::chrono::system_clock::now(); };
  if (!options_.steady_clock) options_.steady_clock = [] { return std::chrono::steady_clock::now(); };
  if (!options_.echo_out) options_.echo_out = &std::cout;
  echo_ = options_.echo;

  loop_ = std::make_unique<boost::asio::io_context>(1);
  flush_timer_ = std::make_unique<Timer>(*loop_);
  work_guard_ = std::make_unique<WorkGuard>(*loop_);

  session_start_ = std::chrono::floor<std::chrono::microseconds>(options_.utc_clock());

  // The user file is applied second, so its level replaces the system file's for the same
  // category.
  const bool system_read = config_.load_file(system_config_path);
  const bool user_read = config_.load_file(user_config_path);
  // With a default of INFO (3) and one category at DEBUG (2) this ends at 2; the log calls turn
  // away anything lower without taking their mutex.
  lowest_threshold_ = config_.default_level;
  for (const auto& [category, level] : config_.category_levels)
    if (level < lowest_threshold_) lowest_threshold_ = level;
  post_entry(Info, config_.banner(name_, system_read ? system_config_path : std::string(),
                                  user_read ? user_config_path : std::string()));

  worker_ = std::thread([this] { worker_body(); });
}

System::~System() {
  if (!stopped_) stop();
}

void System::post_entry(const Level& level, std::string_view text) {
  // Levels without a name (callers passing casts) would break the prefix.
  if (level < Unknown || level > Fatal) return;
  if (!accepting_.load(std::memory_order_acquire)) return;
  std::string masked;
  // Done before the lock is taken, so producers do not wait for each other's scans. `masked` has
  // to outlive `text`, which views it from here on.
  if (may_contain_secrets(text)) {
    masked = mask_secrets(text);
    text = masked;
  }
  const pthread_t thread = pthread_self();
  bool post_drain = false;
  {
    Vantrel::MutexLock lock(queue_mutex_);
    // The check above is only a fast path: stop() may have begun since, and
    // the worker may have taken its last batch already.
    if (closed_) return;
    // The offset is the arena size before the append: after a 10-byte entry, a 5-byte one is
    // stored with offset 10 and length 5. Offsets stay valid when the string reallocates, where
    // views would not.
    queued_.entries.push_back(Entry{level, thread, queued_.bytes.size(), text.size()});
    queued_.bytes.append(text);
    // The entry that finds no drain pending posts one; those that follow before the swap share it.
    if (!drain_posted_) post_drain = drain_posted_ = true;
  }
  // The worker runs only while this object lives (stop() joins it), so the
  // handler may name its system by plain pointer.
  if (post_drain) boost::asio::post(*loop_, [this] { drain(); });
}

size_t System::pending_entries() const {
  Vantrel::MutexLock lock(queue_mutex_);
  return queued_.entries.size() + in_flight_;
}

void System::drain() {
  {
    Vantrel::MutexLock lock(queue_mutex_);
    // Swapping and clearing drain_posted_ under one lock means that an entry queued later posts a
    // new drain. queued_ gets the emptied batch in return, so its storage can be reused.
    std::swap(queued_, writing_);
    drain_posted_ = false;
    in_flight_ = writing_.entries.size();
  }
  // Runs even when write_entry throws, so pending_entries() does not go on counting a batch that
  // is gone.
  struct Done {
    System& system;
    ~Done() {
      system.writing_.entries.clear();
      system.writing_.bytes.clear();
      Vantrel::MutexLock lock(system.queue_mutex_);
      system.in_flight_ = 0;
    }
  } done{*this};
  for (const Entry& entry : writing_.entries)
    write_entry(entry.level, entry.thread, std::string_view(writing_.bytes).substr(entry.offset, entry.length));
}

void System::stop() {
  if (stopped_) return;
  stopped_ = true;
  accepting_.store(false, std::memory_order_release);
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      assert(!"Log::System::stop called on its own worker thread");
      loop_->stop();
      worker_.detach();
      return;
    }
    // Everything queued before this marker is written before the worker
    // leaves: dropping the work guard lets the loop run dry instead of
    // discarding what is still queued.
    boost::asio::post(*loop_, [this] {
      // Set on the worker, behind the drains posted earlier; worker_body and the timer handler
      // read it to know when to leave.
      stopping_.store(true, std::memory_order_relaxed);
      // A pending wait counts as work and would keep run() from returning until it expired, up to
      // flush_period later. Cancelling inside a handler keeps the timer on the worker, since an
      // asio timer must not be used by two threads at once.
      flush_timer_->timer.cancel();
    });
    work_guard_.reset();
    worker_.join();
  }
  loop_->stop();
  file_.flush();
}

void System::worker_body() {
  try {
    arm_flush_timer(options_.first_flush);
    for (;;) {
      Vantrel::Platform::set_current_thread_name(kWorkerName);
      loop_->run();
      if (stopping_.load(std::memory_order_relaxed) || loop_->stopped()) break;
      loop_->restart();
    }
    // Entries queued after the stop marker ran, by producers that passed
    // the accepting check before stop() began: closing the queue and taking
    // its rest is one step, so each entry is either written or refused.
    {
      Vantrel::MutexLock lock(queue_mutex_);
      closed_ = true;
    }
    // Picks up entries whose posted drain will no longer run because the loop has ended.
    drain();
  } catch (const std::exception& error) {
    // From here on nothing is written: stop queueing so producers cannot
    // pile entries up behind a dead worker.
    accepting_.store(false, std::memory_order_release);
    {
      Vantrel::MutexLock lock(queue_mutex_);
      closed_ = true;
    }
    try {
      // Written directly, as the queue has just been closed. The inner catch keeps a second
      // failure, such as a throwing line callback, from leaving the thread and ending the process.
      write_entry(Fatal, std::nullopt, std::string("Logging thread uncaught exception: ") + error.what());
    } catch (...) {
    }
  }
  accepting_.store(false, std::memory_order_release);
  try {
    write_entry(Info, std::nullopt, "Logging thread ended");
    file_.flush();
  } catch (...) {
  }
}

void System::arm_flush_timer(std::chrono::milliseconds after) {
  flush_timer_->timer.expires_after(after);
  flush_timer_->timer.async_wait([this](const boost::system::error_code& error) {
    // An expiry already queued when cancel() runs arrives without an error, so stopping_ is tested
    // as well; re-arming then would keep the loop alive.
    if (error == boost::asio::error::operation_aborted || stopping_.load(std::memory_order_relaxed) ||
        loop_->stopped())
      return;
    file_.flush();
    arm_flush_timer(options_.flush_period);
  });
}

namespace {

// Writes `value` right-aligned in `width` characters, blank-filled.
void append_right_aligned(std::string& out, long long value, size_t width) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%lld", value);
  // 1234 in width 8 gets four blanks; a value wider than `width` is written in full.
  if (static_cast<size_t>(n) < width) out.append(width - n, ' ');
  out.append(digits, n);
}

}  // namespace

std::string System::prefix(Level level, std::optional<pthread_t> thread) {
  std::string out;
  append_prefix(out, level, thread);
  return out;
}

void System::append_prefix(std::string& out, Level level, std::optional<pthread_t> thread) {
  // The stamp is the time at which the worker writes the line, not the time it was posted.
  const auto now = options_.utc_clock();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const auto second = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  // The date and time of day change once a second; format them only then.
  if (second != cached_second_) {
    const std::tm fields = utc_fields(now);
    std::snprintf(cached_date_time_, sizeof cached_date_time_, "%04d-%02d-%02d %02d:%02d:%02d.",
                  fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                  fields.tm_sec);
    cached_second_ = second;
  }
  if (thread != cached_thread_) {
    cached_thread_ = thread;
    if (thread) {
      char hex[32];
      const int n = std::snprintf(hex, sizeof hex, "0x%" PRIxPTR, handle_bits(*thread));
      cached_thread_text_.assign(n < 10 ? 10 - n : 0, '0');
      cached_thread_text_.append(hex, n);
    } else {
      cached_thread_text_ = "{Not-any-thread}";
    }
  }
  // The remainder of a negative count is negative or zero: -1 ms gives -1 + 1000 = 999, which fits
  // the second floored above.
  const int millis = static_cast<int>(((since_epoch.count() % 1000) + 1000) % 1000);
  // Measured on the system clock, so it can turn negative when that clock is set back.
  const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - session_start_).count();

  out.append(cached_date_time_);
  out += static_cast<char>('0' + millis / 100);
  out += static_cast<char>('0' + millis / 10 % 10);
  out += static_cast<char>('0' + millis % 10);
  out += ' ';
  append_right_aligned(out, elapsed, 8);
  out.append(" [").append(cached_thread_text_).append("] ");
  const char* name = c_str(level);
  const size_t name_length = std::char_traits<char>::length(name);
  if (name_length < 5) out.append(5 - name_length, ' ');
  out.append(name, name_length).append("  ");
}

void System::write_entry(Level level, std::optional<pthread_t> thread, std::string_view text) {
  line_.clear();
  append_prefix(line_, level, thread);
  line_.append(text);
  // True for the first line, after back_up() has closed the file and after a failed write, so
  // opening is retried with the next entry. An entry that still finds no usable file is dropped.
  if (!file_.good()) open_file();
  if (!file_.good()) {
    echo("Failed to open log file");
    return;
  }
  file_.append(line_);
  file_.append("\n");
  // Entries from WARN up are handed to the operating system before the callback runs; lower ones
  // may wait for the timer or a full buffer.
  if (level >= Warn) file_.flush();
  if (line_callback_) line_callback_(line_.c_str());
  echo(line_);
  const auto now = options_.steady_clock();
  if (now - last_size_check_ >= kSizeCheckInterval) check_size();
}

void System::check_size() {
  // Set before the size is read, so a failed read is retried after 5 s and not on the next line.
  last_size_check_ = options_.steady_clock();
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(log_file_path_, error);
  if (error) {
    echo(prefix(Error, pthread_self()) + "Failed to get file size: " + error.message());
    return;
  }
  if (size > kMaxLogFileSize) back_up();
}

void System::back_up() {
  // Puts the buffered lines into the file before it is renamed. file_ stays closed, so the next
  // entry creates a new file, or goes on in the old one if the rename failed.
  file_.close();
  const std::tm fields = utc_fields(options_.utc_clock());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  std::error_code error;
  std::filesystem::rename(log_file_path_, log_file_path_ + "." + stamp, error);
  if (error) echo(prefix(Error, pthread_self()) + "Failed to backup log file: " + error.message());
  remove_old_backups();
}

void System::remove_old_backups() {
  // Backups are <log file>.<YYYYMMDDTHHMMSS>: the names sort by age.
  namespace fs = std::filesystem;
  const fs::path current(log_file_path_);
  const std::string stem = current.filename().string() + ".";
  constexpr std::size_t kStampLength = 15;
  std::vector<fs::path> backups;
  std::error_code error;
  for (fs::directory_iterator it(current.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // For app.log the stem is "app.log." with 8 characters, so a backup name has 23, with the T at
    // index 16.
    if (name.size() == stem.size() + kStampLength && name.compare(0, stem.size(), stem) == 0 &&
        name[stem.size() + 8] == 'T')
      backups.push_back(it->path());
  }
  if (backups.size() <= kKeptBackups) return;
  std::sort(backups.begin(), backups.end());
  // With 7 backups, i = 0 and 1 are removed and the newest 5 stay; a failed removal does not stop
  // the rest.
  for (std::size_t i = 0; i + kKeptBackups < backups.size(); ++i) {
    fs::remove(backups[i], error);
    if (error) echo(prefix(Error, pthread_self()) + "Failed to remove old log file: " + error.message());
  }
}

void System::open_file() {
  if (file_.is_open()) file_.close();
  std::error_code error;
  const bool exists = std::filesystem::exists(folder_, error);
  if (error) echo(prefix(Error, pthread_self()) + "Failed to check for existence of log folder");
  // A failed check is treated like a missing folder, since create_directories accepts one that is
  // already there.
  if (!exists || error) {
    std::filesystem::create_directories(folder_, error);
    if (error) echo(prefix(Error, pthread_self()) + "Failed to create log folder");
  }
  if (!file_.open(log_file_path_)) echo(prefix(Error, pthread_self()) + "Failed to open log file");
}

void System::echo(const std::string& text) {
  if (!echo_) return;
  *options_.echo_out << text << std::endl;
}

}  // namespace Log
