/*
 * Keeps recent log lines in a fixed ring and, on a fatal signal, writes them to a report file.
 * start stores the folder and installs the handlers; from then on log fills the ring, which
 * write_report reads from inside the handler. Everything the handler needs sits in static arrays
 * and atomics, because it may interrupt a thread that is allocating or holding a lock. Code
 * reached from on_fatal_signal must therefore stay with calls allowed in signal handlers.
 */
#include "platform/crashreporter/CrashReporter.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "base/Mutex.h"

namespace Vantrel::Platform::CrashReporter {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

Mutex g_lines_mutex;  // a leaf lock
// Plain arrays so that the signal handler can read them without allocating.
char g_lines[kRecentLines][kMaxLineBytes + 1] GUARDED_BY(g_lines_mutex);
size_t g_lengths[kRecentLines] GUARDED_BY(g_lines_mutex);
// Never reset or wrapped to the ring size: its remainder by kRecentLines is the next slot, and its
// value tells how many slots are filled.
std::atomic<uint64_t> g_count{0};  // lines ever kept

Mutex g_start_mutex;  // taken alone
char g_folder[4096] GUARDED_BY(g_start_mutex);
std::atomic<bool> g_started{false};

void put(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    // A failed write ends this piece of text; the handler has no way to report the error.
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void put(int fd, const char* text) { put(fd, text, std::strlen(text)); }

// Decimal digits without the C library's formatting (not signal-safe): they
// end at the end of `digits`; returns where they start.
size_t decimal_digits(uint64_t value, char (&digits)[24]) {
  size_t i = sizeof digits;
  // Runs at least once so that 0 prints as "0". The largest 64-bit value has 20 digits, so 24
  // places suffice.
  do {
    digits[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && i > 0);
  return i;
}

void put_number(int fd, uint64_t value) {
  char digits[24];
  const size_t i = decimal_digits(value, digits);
  put(fd, digits + i, sizeof digits - i);
}

void append_number(char* out, size_t& at, size_t capacity, uint64_t value) {
  char digits[24];
  size_t i = decimal_digits(value, digits);
  while (i < sizeof digits && at + 1 < capacity) out[at++] = digits[i++];
  out[at] = '\0';
}

// A signal handler takes no lock: it reads the ring and the folder as they
// stand (the folder is set once, before the handler is installed).
void write_report(int signal) NO_THREAD_SAFETY_ANALYSIS {
  // The 64 extra bytes cover "/crash-", two numbers of up to 20 digits, "-", ".log" and the final
  // zero, 53 in all, even with the longest folder.
  char path[sizeof g_folder + 64];
  size_t at = 0;
  for (const char* p = g_folder; *p && at + 1 < sizeof path; ++p) path[at++] = *p;
  path[at] = '\0';
  const char* prefix = "/crash-";
  for (const char* p = prefix; *p && at + 1 < sizeof path; ++p) path[at++] = *p;
  append_number(path, at, sizeof path, static_cast<uint64_t>(::time(nullptr)));
  if (at + 1 < sizeof path) path[at++] = '-';
  append_number(path, at, sizeof path, static_cast<uint64_t>(::getpid()));
  for (const char* p = ".log"; *p && at + 1 < sizeof path; ++p) path[at++] = *p;
  path[at] = '\0';

  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  put(fd, "Crash report\nsignal ");
  put_number(fd, static_cast<uint64_t>(signal));
  put(fd, "\npid ");
  put_number(fd, static_cast<uint64_t>(::getpid()));
  put(fd, "\nrecent log lines:\n");
  const uint64_t count = g_count.load();
  const uint64_t first = count > kRecentLines ? count - kRecentLines : 0;
  for (uint64_t n = first; n < count; ++n) {
    const size_t slot = static_cast<size_t>(n % kRecentLines);
    size_t length = g_lengths[slot];
    // The length is read without the lock, so it is bounded before being used on the slot.
    if (length > kMaxLineBytes) length = kMaxLineBytes;
    put(fd, g_lines[slot], length);
    put(fd, "\n");
  }
  ::close(fd);
}

std::atomic<bool> g_in_handler{false};

void on_fatal_signal(int signal) {
  // Only the first entry writes a report. If another fatal signal arrives meanwhile, it skips
  // straight to ending the process.
  if (!g_in_handler.exchange(true)) write_report(signal);
  // Default action again, then let the signal end the process as it would have.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

}  // namespace

bool valid_api_key(const std::string& key) {
  if (key.size() != 40) return false;
  for (char c : key) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool start(const std::string& api_key, const std::string& report_folder) {
  // A folder as long as the array is refused because its final zero must fit too.
  if (!valid_api_key(api_key) || report_folder.empty() || report_folder.size() >= sizeof g_folder)
    return false;
  MutexLock lock(g_start_mutex);
  if (g_started.load()) return false;
  // Must come before the handlers are installed, since a signal right after that already reads the
  // folder.
  std::memcpy(g_folder, report_folder.c_str(), report_folder.size() + 1);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action on entry, so a repeat of the same signal ends the
  // process. SA_NODEFER leaves the signal unblocked, so raise takes effect inside the handler.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
  g_started.store(true);
  return true;
}

bool started() { return g_started.load(); }

void log(const std::string& line) {
  if (!g_started.load()) return;
  MutexLock lock(g_lines_mutex);
  const uint64_t n = g_count.load();
  const size_t slot = static_cast<size_t>(n % kRecentLines);
  const size_t length = line.size() < kMaxLineBytes ? line.size() : kMaxLineBytes;
  std::memcpy(g_lines[slot], line.data(), length);
  g_lines[slot][length] = '\0';
  g_lengths[slot] = length;
  // Raised only after text and length are in place, so the new line is not counted before it is
  // complete. Writers hold the lock, so a separate load and store lose no update.
  g_count.store(n + 1);
}

std::vector<std::string> recent_lines() {
  MutexLock lock(g_lines_mutex);
  std::vector<std::string> lines;
  const uint64_t count = g_count.load();
  const uint64_t first = count > kRecentLines ? count - kRecentLines : 0;
  for (uint64_t n = first; n < count; ++n) {
    const size_t slot = static_cast<size_t>(n % kRecentLines);
    // Built from the stored length rather than the final zero, so a line containing zero bytes
    // comes back whole.
    lines.emplace_back(g_lines[slot], g_lengths[slot]);
  }
  return lines;
}

}  // namespace Vantrel::Platform::CrashReporter
