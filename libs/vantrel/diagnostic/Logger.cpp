#include "vantrel/diagnostic/Logger.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "base/Mutex.h"
#include "vantrel/diagnostic/LogSystem.h"

namespace Log {
namespace {

// Guards the installed system: installing, copying and taking it out. A leaf lock: the
// system's constructor may run under it, and nothing it calls logs.
Vantrel::Mutex g_system_mutex;
// Made on first use and never destroyed: nothing runs at start-up, and no
// destructor at exit while a late thread logs.
std::shared_ptr<System>& installed_system() REQUIRES(g_system_mutex) {
  static auto* const system = new std::shared_ptr<System>;
  return *system;
}
// Lowest level any category can pass with the installed system; above every
// level while none is installed. Lets a filtered-out call return without the
// mutex; a call that gets past it is decided under the mutex as usual.
constexpr int kNothingPasses = Fatal + 1;
std::atomic<int> g_lowest_threshold{kNothingPasses};

std::shared_ptr<System> copy_system() {
  Vantrel::MutexLock lock(g_system_mutex);
  return installed_system();
}

bool passes(const System& system, Level level, std::string_view category) {
  if (level >= system.default_level()) return true;
  const auto& levels = system.category_levels();
  const auto it = levels.find(category);
  return it != levels.end() && level >= it->second;
}

}  // namespace

const char* c_str(Level level) {
  static const char* const names[] = {"UNKNOWN", "DEBUG-EXTRA", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  assert(level >= 0 && level <= 6 && "c_str: level outside Logger.h's table");
  return names[level];
}

void log_printf(const Level& level, std::string_view category, const char* format, ...) {
  if (level < g_lowest_threshold.load(std::memory_order_relaxed)) return;
  const std::shared_ptr<System> system = copy_system();
  if (!system || !passes(*system, level, category)) return;

  char buffer[2048];
  buffer[0] = '\0';
  va_list args;
  va_start(args, format);
  errno = 0;
  const int count = std::vsnprintf(buffer, sizeof buffer, format, args);
  const int error = errno;
  va_end(args);
  buffer[sizeof buffer - 1] = '\0';
  if (count > 0 || (count == -1 && error == ERANGE)) system->post_entry(level, std::string(buffer));
}

void log_message(const Level& level, std::string_view category, const std::string& text) {
  if (level < g_lowest_threshold.load(std::memory_order_relaxed)) return;
  const std::shared_ptr<System> system = copy_system();
  if (!system || !passes(*system, level, category)) return;
  system->post_entry(level, text);
}

bool is_enabled(const Level& level, std::string_view category) {
  if (level < g_lowest_threshold.load(std::memory_order_relaxed)) return false;
  const std::shared_ptr<System> system = copy_system();
  return system && passes(*system, level, category);
}

bool install_system(const std::function<std::shared_ptr<System>()>& create) {
  Vantrel::MutexLock lock(g_system_mutex);
  if (installed_system()) return false;
  std::shared_ptr<System> system = create();
  if (!system) return false;
  installed_system() = std::move(system);
  g_lowest_threshold.store(installed_system()->lowest_threshold(), std::memory_order_relaxed);
  return true;
}

void shutdown_logging() {
  std::shared_ptr<System> system;
  {
    Vantrel::MutexLock lock(g_system_mutex);
    g_lowest_threshold.store(kNothingPasses, std::memory_order_relaxed);
    system.swap(installed_system());
  }
  if (system) system->stop();
}

std::shared_ptr<System> current_system() { return copy_system(); }

std::string clip(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // inside a UTF-8 sequence
  return std::string(text.substr(0, cut)) + "...(" + std::to_string(text.size()) + " bytes)";
}

}  // namespace Log
