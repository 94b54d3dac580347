#include "agent/AgentProgram.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/GlobalMessageDispatch.h"
#include "agent/KeepAliveMode.h"
#include "agent/LaunchCheckIn.h"
#include "agent/LaunchSocketAcceptor.h"
#include "agent/LaunchSocketSession.h"
#include "agent/MessageDispatch.h"
#include "agent/NamedHandlers.h"
#include "agent/SegmentCacheRegistry.h"
#include "agent/VantrelDownstream.h"
#include "platform/launch/LaunchJob.h"
#include "platform/env/Env.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/diagnostic/Logger.h"
#include "vantrel/utility/osx/ApplicationPaths.h"
#include "vantrel/utility/osx/BundleInfo.h"
#include "vantrel/utility/osx/LaunchUtils.h"
#include "vantrel/utility/osx/MainLoop.h"
#include "vantrel/utility/osx/PowerNotifier.h"

namespace Vantrel {
namespace {

const char* const kNormal = "\x1b[0m";
const char* const kBold = "\x1b[1m";
const char* const kFaint = "\x1b[2m";

const char* const kProductFolder = "Vantrel";
const char* const kLoggerConfigName = "logger_config.json";
const char* const kProcessTimeoutKey = "process_timeout_seconds";
constexpr std::int64_t kDefaultProcessTimeoutSeconds = 120;
constexpr int kWorkerThreads = 4;

using EventLoop = boost::asio::io_service;
using WorkGuard = boost::asio::executor_work_guard<EventLoop::executor_type>;

// What the SIGTERM thread, the workers' idle-timeout callback and the main
// thread's power callbacks share. Held by a shared pointer so that a signal
// arriving after run_agent has returned finds nothing rather than freed memory.
struct AcceptorTable {
  // Guards `acceptors`: start-up fills it, the stop sequence empties it, and
  // SIGTERM may read it at any moment in between. Taken before an acceptor's
  // own lock, never while one is held.
  std::mutex mutex;
  // Socket name -> acceptor; only names present here get acceptors.
  std::map<std::string, std::shared_ptr<LaunchSocketAcceptor>> acceptors{
      {Launch::kListenerName, nullptr}};
};

void on_sigterm(const std::weak_ptr<AcceptorTable>& weak) {
  Log::log_printf(Log::Info, Log::kMain, "on_sigterm");
  if (auto table = weak.lock()) {
    std::lock_guard<std::mutex> lock(table->mutex);
    for (auto& [name, acceptor] : table->acceptors) {
      if (acceptor) acceptor->close();
    }
  }
  // Before the main loop runs this makes its run return at once, so a signal
  // during start-up still ends the agent once start-up is complete.
  MainLoop::main().stop();
}

void on_socket_acceptor_timeout(const std::weak_ptr<AcceptorTable>& weak) {
  Log::log_printf(Log::Warn, Log::kMain, "on_socket_acceptor_timeout");
  auto table = weak.lock();
  if (!table) return;
  {
    std::lock_guard<std::mutex> lock(table->mutex);
    for (auto& [name, acceptor] : table->acceptors) {
      if (acceptor && acceptor->is_open()) return;
    }
  }
  MainLoop::main().stop();
}

void on_power_change(const std::weak_ptr<AcceptorTable>& weak, bool asleep) {
  Log::log_printf(Log::Info, Log::kMain, asleep ? "on_system_will_sleep" : "on_wake_from_sleep");
  if (asleep) {
    MessageDispatch::instance().on_system_will_sleep();
  } else {
    MessageDispatch::instance().on_wake_from_sleep();
  }
  auto table = weak.lock();
  if (!table) return;
  std::lock_guard<std::mutex> lock(table->mutex);
  for (auto& [name, acceptor] : table->acceptors) {
    if (!acceptor) continue;
    Log::log_printf(Log::Info, Log::kMain, asleep ? "LaunchSocketAcceptor::on_system_will_sleep"
                                                  : "LaunchSocketAcceptor::on_wake_from_sleep");
    acceptor->set_asleep(asleep);
  }
}

void run_worker(const std::shared_ptr<EventLoop>& loop) {
  Log::log_printf(Log::Info, Log::kMain, "Starting worker thread...");
  try {
    boost::system::error_code ec;
    loop->run(ec);
    if (ec) Log::log_printf(Log::Error, Log::kMain, "Worker thread exited with an error: %s", ec.message().c_str());
  } catch (const std::exception& e) {
    Log::log_printf(Log::Fatal, Log::kMain, "UNHANDLED ERROR: %s", e.what());
    // Let the line reach the file before the process goes.
    if (std::shared_ptr<Log::System> system = Log::current_system()) system->stop();
    std::terminate();
  }
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return {};  // no folder: no file
  return (std::filesystem::path(folder) / name).string();
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void report_start_up_failure(const char* text) {
  std::fprintf(stdout, "ERROR starting up Ostrevan: %s\n", text);
  std::fflush(stdout);
  LaunchUtils::crash_reporter_log(text);
}

}  // namespace

bool CommandLine::has(const std::string& short_form, const std::string& long_form) const {
  return options.count(short_form) != 0 || options.count(long_form) != 0;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  if (argc < 1 || !argv || !argv[0]) throw std::runtime_error("Bad args to main.");
  CommandLine command_line;
  command_line.program = argv[0];
  for (int i = 1; i < argc; ++i) {
    if (argv[i]) command_line.options.insert(argv[i]);
  }
  return command_line;
}

std::string usage_text(const std::string& program) {
  struct Option {
    const char* text;
    const char* description;
  };
  static const Option kOptions[] = {
      {"-h, --help", "            Output this help message.\n"},
      {"-d, --daemon",
       "          Start in daemon mode, which checks in to launchd.  If omitted, starts in user mode.\n"},
      {"-n, --no-keep-alive", "   In user mode, terminate gracefully when all work is finished.\n"},
      {"-f, --force", "           In user mode, allow it to run as root.\n"},
  };
  std::string text = std::string(kNormal) + "USAGE: " + kBold + base_name(program) + kFaint + " [options] " +
                     kNormal + "\n";
  for (const Option& option : kOptions) text += std::string(kBold) + option.text + kNormal + option.description;
  return text;
}

int run_agent(int argc, char** argv) {
  CommandLine command_line;
  try {
    command_line = parse_command_line(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (command_line.has("-h", "--help")) {
    std::fputs(usage_text(command_line.program).c_str(), stdout);
    std::fflush(stdout);
    return 1;
  }

  auto loop = std::make_shared<EventLoop>();
  auto table = std::make_shared<AcceptorTable>();
  const std::weak_ptr<AcceptorTable> weak_table = table;
  Launch::LaunchCheckIn check_in;
  std::shared_ptr<WorkGuard> keep_alive;
  std::unique_ptr<PowerNotifier> power;
  std::vector<std::thread> workers;
  bool engine_started = false;

  try {
    LaunchUtils::start_crash_reporter();
    LaunchUtils::handle_term_signal([weak_table] { on_sigterm(weak_table); });

    if (command_line.has("-d", "--daemon")) {
      check_in.label = Launch::kJobLabel;
    } else {
      // The socket itself is made at check-in, after the checks below.
      check_in.socket_paths.emplace(Launch::kListenerName, Launch::kUserSocketPath);
      if (!command_line.has("-n", "--no-keep-alive")) keep_alive = std::make_shared<WorkGuard>(loop->get_executor());
      if (Platform::Env::current().folder_roots().is_root && !command_line.has("-f", "--force")) {
        throw std::runtime_error("Avoiding starting in user mode as root.  Use -f to run as root without launchd.");
      }
    }

    const std::string log_folder = GetLogDirectory(kProductFolder);
    std::string log_name = GetBundleExecutableName();
    if (log_name.empty()) log_name = base_name(command_line.program);  // a program outside any bundle
    const std::string system_config = join_path(GetBundleResourcesPath(), kLoggerConfigName);
    const std::string user_config = join_path(GetBundleParentPath(), kLoggerConfigName);
    if (vantrel_downstream_init(log_folder.c_str(), log_name.c_str(), system_config.c_str(), user_config.c_str()) !=
        0) {
      throw std::runtime_error("Couldn't start the ostrevan engine.");
    }
    engine_started = true;
    Log::log_printf(Log::Info, Log::kMain, "Ostrevan starting");

    keep_alive_mode.store(keep_alive != nullptr);

    MessageDispatch& dispatch = MessageDispatch::instance();
    if (std::shared_ptr<EventLoop> engine_loop = dispatch.event_loop()) engine_loop->stop();
    dispatch.set_event_loop(loop);

    dispatch.register_handler("auth", auth_handler);
    dispatch.register_handler("fetch", fetch_handler);
    dispatch.register_handler("release", release_handler);
    dispatch.register_handler("set_prefs", set_prefs_handler);

    const auto idle_seconds = static_cast<std::int32_t>(
        LaunchUtils::get_integer_default(kProcessTimeoutKey, kDefaultProcessTimeoutSeconds));
    const std::chrono::milliseconds idle_time =
        keep_alive ? std::chrono::milliseconds(0) : std::chrono::milliseconds(std::chrono::seconds(idle_seconds));

    const LaunchSocketRouting routing = GlobalMessageDispatch::socket_routing();
    Launch::launch_check_in(check_in, [&](Launch::LaunchSockets sockets) {
      std::lock_guard<std::mutex> lock(table->mutex);
      for (auto& [name, acceptor] : table->acceptors) {
        auto found = sockets.find(name);
        if (found == sockets.end()) continue;
        for (int fd : found->second) {
          acceptor.reset();  // a later descriptor of the same name replaces the earlier acceptor
          acceptor = std::make_shared<LaunchSocketAcceptor>(
              *loop, fd,
              [routing](std::shared_ptr<LaunchSocketSession> session) { on_new_session(routing, std::move(session)); },
              [weak_table] { on_socket_acceptor_timeout(weak_table); }, idle_time);
        }
      }
      // The acceptors work on duplicates; the service manager's originals are
      // ours to close (the user-mode socket's stays with its owner).
      for (const auto& [name, fds] : sockets) {
        for (int fd : fds) {
          bool own = false;
          for (const auto& [socket_name, socket] : check_in.sockets) own = own || (socket && socket->fd == fd);
          if (!own) Platform::close_descriptor(fd);
        }
      }
    });

    power = std::make_unique<PowerNotifier>([weak_table] { on_power_change(weak_table, true); },
                                            [weak_table] { on_power_change(weak_table, false); });

    for (int i = 0; i < kWorkerThreads; ++i) workers.emplace_back([loop] { run_worker(loop); });

    MainLoop::main().run();

    Log::log_printf(Log::Info, Log::kMain, "main run loop complete");
    loop->stop();
    for (std::thread& worker : workers) worker.join();
    dispatch.reset();
    {
      std::lock_guard<std::mutex> lock(table->mutex);
      table->acceptors.clear();
    }
    vantrel_downstream_shutdown(nullptr);
    engine_started = false;
    // The caches go now, while logging still runs, rather than in static destruction.
    SegmentCacheRegistry::instance().clear();
    Log::log_printf(Log::Info, Log::kMain, "Ostrevan exiting");
  } catch (const std::exception& e) {
    report_start_up_failure(e.what());
    loop->stop();
    for (std::thread& worker : workers) {
      if (worker.joinable()) worker.join();
    }
    {
      std::lock_guard<std::mutex> lock(table->mutex);
      table->acceptors.clear();
    }
    if (engine_started) vantrel_downstream_shutdown(nullptr);
    SegmentCacheRegistry::instance().clear();
    Log::shutdown_logging();
    return 1;
  }
  Log::shutdown_logging();
  workers.clear();
  power.reset();
  return 0;
}

}  // namespace Vantrel
