/*
 * Gives programs their crash reporter, signal handling and persistent settings. The settings
 * functions and the crash reporter's key lookup resolve the domain through standard_domain() on
 * each use, so a program whose bundle names no identifier has to declare its own before the first
 * read. The getters look at the stored value, then at the registered default, and only then store
 * the caller's default. Exceptions while reading or storing in the getters and the setter are
 * logged and answered with the default or false.
 */
#include "vantrel/utility/osx/LaunchUtils.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/crashreporter/CrashReporter.h"
#include "platform/defaults/DefaultsDomain.h"
#include "platform/env/Env.h"
#include "vantrel/diagnostic/Logger.h"
#include "vantrel/utility/osx/ApplicationPaths.h"
#include "vantrel/utility/osx/BundleInfo.h"

namespace Vantrel {

namespace {

// The running program's own settings domain when its bundle names none;
// null when the program declared none.
std::atomic<const char*> g_own_domain{nullptr};
const char* const kCrashReporterKeySetting = "crash_reporter_api_key";
const char* const kProductFolder = "Vantrel";

std::once_flag g_crash_reporter_once;

// The running program's settings domain; nullopt when no folder is known,
// or when neither its bundle nor the program names a domain.
std::optional<Platform::DefaultsDomain> standard_domain() {
  try {
    // A location given by the environment object wins outright; the defaults folder, the bundle
    // identifier and the declared domain are consulted only without it.
    if (auto location = Platform::Env::current().defaults_location())
      return Platform::DefaultsDomain(location->folder, location->domain);
    const std::string folder = Platform::defaults_folder();
    if (folder.empty()) return std::nullopt;
    std::string domain = GetBundleIdentifier();
    if (domain.empty()) {
      const char* own = g_own_domain.load();
      if (!own) return std::nullopt;
      domain = own;
    }
    return Platform::DefaultsDomain(folder, domain);
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kConfig, "settings unavailable: %s", e.what());
    return std::nullopt;
  }
}

}  // namespace

// Only the pointer is kept, and it is read again at each lookup that gets as far as the declared
// domain. The atomic lets other threads read it while it is set.
void LaunchUtils::set_own_defaults_domain(const char* identifier) { g_own_domain.store(identifier); }

void LaunchUtils::start_crash_reporter() {
  // An early return inside still uses up the once flag, so an API key stored later in the run is
  // not picked up until the program starts again.
  std::call_once(g_crash_reporter_once, [] {
    // Registered before the domain and key are checked, so it holds even when the client is not
    // started.
    Platform::register_default("NSApplicationCrashOnExceptions", Json::Value(1));
    std::optional<Platform::DefaultsDomain> domain = standard_domain();
    if (!domain) return;
    const std::optional<Json::Value> key = domain->get(kCrashReporterKeySetting);
    // isString() has to come first: jsoncpp's asString() throws for arrays and objects, and this
    // line is outside the try below.
    if (!key || !key->isString() || !Platform::CrashReporter::valid_api_key(key->asString())) return;
    try {
      // The inner call creates the product's log folder first, because EnsureDirectory returns an
      // empty path when its base does not exist. Reports end up in "Vantrel/CrashReports" under
      // the logs folder.
      const std::string folder = EnsureDirectory("CrashReports", GetLogDirectory(kProductFolder));
      if (!folder.empty()) Platform::CrashReporter::start(key->asString(), folder);
    } catch (const std::exception&) {
      // The client's own failures are not observed; the agent runs without it.
    }
  });
}

void LaunchUtils::crash_reporter_log(const char* text) {
  if (!Platform::CrashReporter::started()) return;
  // One byte more than the longest line leaves room for the terminator; snprintf cuts longer text
  // to fit.
  char line[Platform::CrashReporter::kMaxLineBytes + 1];
  std::snprintf(line, sizeof line, "%s line %d $ %s", __PRETTY_FUNCTION__, __LINE__, text ? text : "");
  Platform::CrashReporter::log(line);
}

std::unique_ptr<Platform::TermSignalWatch> LaunchUtils::handle_term_signal(std::function<void()> handler,
                                                                           Platform::TermSignalWatch::Signals which) {
  if (!handler) throw std::invalid_argument("handle_term_signal: empty handler");
  return std::make_unique<Platform::TermSignalWatch>(
      [handler = std::move(handler)](int number) {
        const char* const name = number == SIGINT ? "INT" : number == SIGHUP ? "HUP" : "TERM";
        Log::log_printf(Log::Info, Log::kMain, "Received %s signal", name);
        // A std::exception from the handler is logged here and does not travel on into the watch's
        // thread.
        try {
          handler();
        } catch (const std::exception& e) {
          Log::log_printf(Log::Error, Log::kMain, "%s signal handler failed: %s", name, e.what());
        }
      },
      which);
}

// A registered default is returned without being stored. With neither a stored nor a registered
// value and a default of 30, the call stores 30, and later calls find it as the stored value.
int64_t LaunchUtils::get_integer_default(const std::string& key, int64_t default_value) {
  std::optional<Platform::DefaultsDomain> domain = standard_domain();
  try {
    if (domain) {
      if (std::optional<Json::Value> stored = domain->get(key))
        return Platform::defaults_integer_value(*stored);
    }
    if (std::optional<Json::Value> registered = Platform::registered_default(key))
      return Platform::defaults_integer_value(*registered);
    // The result comes from get_or_store and not from default_value, so when another thread stores
    // the key first, both callers return the same value.
    if (domain)
      return Platform::defaults_integer_value(
          domain->get_or_store(key, Json::Value(static_cast<Json::Int64>(default_value))));
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kConfig, "cannot store setting %s: %s", key.c_str(), e.what());
  }
  return default_value;
}

std::string LaunchUtils::get_string_default(const std::string& key, const std::string& default_value) {
  std::optional<Platform::DefaultsDomain> domain = standard_domain();
  // Changes only what is returned. If the setting holds "" or the number 5 and the default is
  // "info", the caller gets "info" while the stored value stays as it is, because a key that has a
  // value never reaches get_or_store.
  const auto text = [&](const Json::Value& value) {
    return value.isString() && !value.asString().empty() ? value.asString() : default_value;
  };
  try {
    if (domain) {
      if (std::optional<Json::Value> stored = domain->get(key)) return text(*stored);
    }
    if (std::optional<Json::Value> registered = Platform::registered_default(key)) return text(*registered);
    if (domain) return text(domain->get_or_store(key, Json::Value(default_value)));
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kConfig, "cannot store setting %s: %s", key.c_str(), e.what());
  }
  // Reached when there is no domain and no registered default, or after a logged failure; the
  // default is then not known to be stored.
  return default_value;
}

bool LaunchUtils::set_integer_default(const std::string& key, int64_t value) {
  std::optional<Platform::DefaultsDomain> domain = standard_domain();
  // True here does not mean the value can be read back: while there is no domain,
  // get_integer_default gives the registered default or its own argument.
  if (!domain) return true;
  try {
    domain->set(key, Json::Value(static_cast<Json::Int64>(value)));
    return true;
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kConfig, "cannot store setting %s: %s", key.c_str(), e.what());
    return false;
  }
}

}  // namespace Vantrel
