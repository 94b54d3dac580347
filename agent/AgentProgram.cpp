#include "agent/AgentProgram.h"
#include "agent/Engine.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/GlobalMessageDispatch.h"
#include "agent/LaunchCheckIn.h"
#include "agent/LaunchSocketAcceptor.h"
#include "agent/LaunchSocketSession.h"
#include "agent/MessageDispatch.h"
#include "agent/NamedHandlers.h"
#include "platform/env/Env.h"
#include "platform/launch/LaunchJob.h"
#include "platform/paths/FolderRoots.h"
#include "platform/signals/TermSignalWatch.h"
#include "base/Mutex.h"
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
constexpr int kWorkerThreads = 4;
// How often user mode looks whether its socket file is still its own.
constexpr std::chrono::seconds kSocketCheckInterval{1};

using EventLoop = boost::asio::io_context;
using WorkGuard = boost::asio::executor_work_guard<EventLoop::executor_type>;

// What the signal watch (SIGTERM, SIGINT, SIGHUP), the workers' idle-timeout
// callback and the main thread's power callbacks share. Held by a shared pointer so
// that a callback that comes late finds nothing rather than freed memory.
struct AcceptorTable {
  // Guards `acceptors`: start-up fills it, the stop sequence empties it, and
  // SIGTERM may read it at any moment in between. Taken before an acceptor's
  // own lock, never while one is held.
  Mutex mutex;
  // Socket name -> acceptor; only names present here get acceptors.
  std::map<std::string, std::shared_ptr<LaunchSocketAcceptor>> acceptors GUARDED_BY(mutex){
      {Launch::kListenerName, nullptr}};
};

// Closes the acceptors and ends the main loop: the stop sequence follows.
void stop_serving(const std::weak_ptr<AcceptorTable>& weak) {
  if (auto table = weak.lock()) {
    MutexLock lock(table->mutex);
    for (auto& [name, acceptor] : table->acceptors) {
      if (acceptor) acceptor->close();
    }
  }
  // Before the main loop runs this makes its run return at once, so a signal
  // during start-up still ends the agent once start-up is complete.
  MainLoop::main().stop();
}

void on_sigterm(const std::weak_ptr<AcceptorTable>& weak) {
  Log::log_printf(Log::Info, Log::kMain, "on_sigterm");
  stop_serving(weak);
}

void on_socket_acceptor_timeout(const std::weak_ptr<AcceptorTable>& weak) {
  Log::log_printf(Log::Warn, Log::kMain, "on_socket_acceptor_timeout");
  auto table = weak.lock();
  if (!table) return;
  {
    MutexLock lock(table->mutex);
    for (auto& [name, acceptor] : table->acceptors) {
      if (acceptor && acceptor->is_open()) return;
    }
  }
  MainLoop::main().stop();
}

void on_power_change(const std::weak_ptr<AcceptorTable>& weak, MessageDispatch& dispatch, bool asleep) {
  Log::log_printf(Log::Info, Log::kMain, asleep ? "on_system_will_sleep" : "on_wake_from_sleep");
  if (asleep) {
    dispatch.on_system_will_sleep();
  } else {
    dispatch.on_wake_from_sleep();
  }
  auto table = weak.lock();
  if (!table) return;
  MutexLock lock(table->mutex);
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
  // In the log too, when logging runs by now: a refused start is otherwise
  // told only to a terminal that may not be there.
  Log::log_printf(Log::Error, Log::kMain, "ERROR starting up Ostrevan: %s", text);
  std::fprintf(stderr, "ERROR starting up Ostrevan: %s\n", text);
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

std::string usage_text(const std::string& program, bool styled) {
  struct Option {
    const char* text;
    const char* description;
  };
  static const Option kOptions[] = {
      {"-h, --help", "            Output this help message.\n"},
      {"-d, --daemon",
       "          Start in daemon mode, on the socket that systemd socket activation hands over.  If omitted, "
       "starts in user mode.\n"},
      {"-n, --no-keep-alive", "   In user mode, terminate gracefully when all work is finished.\n"},
      {"-f, --force", "           In user mode, allow it to run as root.\n"},
  };
  const std::string normal = styled ? kNormal : "";
  const std::string bold = styled ? kBold : "";
  const std::string faint = styled ? kFaint : "";
  std::string text = normal + "USAGE: " + bold + base_name(program) + faint + " [options] " + normal + "\n";
  for (const Option& option : kOptions) text += bold + option.text + normal + option.description;
  return text;
}

namespace {

// One run of the agent. start() brings it up step by step; stop() takes down
// what was brought up, in the stop order, once (the destructor calls it when
// nobody did). Made, used and destroyed by the main thread.
class AgentRun {
 public:
  AgentRun(const CommandLine& command_line, Platform::Env& env) : command_line_(command_line), env_(env) {}
  ~AgentRun() { stop(); }
  AgentRun(const AgentRun&) = delete;
  AgentRun& operator=(const AgentRun&) = delete;

  // Throws std::exception with the text to report when start-up fails.
  void start() {
    LaunchUtils::start_crash_reporter();
    const std::weak_ptr<AcceptorTable> weak_table = table_;
    // Ctrl-C in the agent's terminal, or the terminal closing, stops it in
    // order too: killed by SIGINT or SIGHUP it would leave its socket file in
    // the shared folder (refusing every other account's agent) and lose the
    // log lines not yet flushed.
    term_watch_ = LaunchUtils::handle_term_signal([weak_table] { on_sigterm(weak_table); },
                                                  Platform::TermSignalWatch::Signals::kTermInterruptAndHangUp);
    choose_mode();
    start_engine();
    check_in();
    MessageDispatch* const dispatch = &dispatch_;
    power_ = std::make_unique<PowerNotifier>([weak_table, dispatch] { on_power_change(weak_table, *dispatch, true); },
                                             [weak_table, dispatch] { on_power_change(weak_table, *dispatch, false); },
                                             env_.make_power_events(), MainLoop::main());
    watch_socket_files();
    std::shared_ptr<EventLoop> loop = loop_;
    engine_->start_threads(kWorkerThreads, [loop] { run_worker(loop); });
    tell_where_it_listens();
  }

  // The main loop, until SIGTERM, SIGINT, SIGHUP or the idle timeout stops it.
  void serve() {
    MainLoop::main().run();
    Log::log_printf(Log::Info, Log::kMain, "main run loop complete");
  }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    engine_.reset();  // stops the loop, joins the workers, resets the dispatcher
    socket_watch_.reset();
    {
      MutexLock lock(table_->mutex);
      table_->acceptors.clear();
    }
    // Last: a SIGTERM during the steps above still finds its handler.
    term_watch_.reset();
  }

  // stop() on the way to the process's exit: the watched signals stay blocked
  // once the watch goes, so a second Ctrl-C is dropped rather than killing
  // the agent before it has logged its exit and removed its socket file.
  void stop_for_exit() {
    if (term_watch_) term_watch_->keep_blocked();
    stop();
  }

  // Why the agent stopped on its own: its socket file was no longer its own
  // (empty when it was told to stop, or went idle).
  std::string lost_socket() const EXCLUDES(lost_mutex_) {
    MutexLock lock(lost_mutex_);
    return lost_socket_;
  }

 private:
  // Daemon mode checks in under the job label; user mode makes its own
  // socket at check-in and, unless told otherwise, keeps running when idle.
  void choose_mode() {
    if (command_line_.has("-d", "--daemon")) {
      check_in_.label = Launch::kJobLabel;
      check_in_.job = env_.launch_job();
      return;
    }
    check_in_.socket_paths.emplace(Launch::kListenerName, Launch::kUserSocketPath);
    if (!command_line_.has("-n", "--no-keep-alive")) keep_alive_ = std::make_shared<WorkGuard>(loop_->get_executor());
    if (env_.folder_roots().is_root && !command_line_.has("-f", "--force")) {
      throw std::runtime_error("Avoiding starting in user mode as root.  Use -f to run as root without launchd.");
    }
  }

  void start_engine() {
    const std::string log_folder = GetLogDirectory(kProductFolder);
    std::string log_name = GetBundleExecutableName();
    if (log_name.empty()) log_name = base_name(command_line_.program);  // a program outside any bundle
    const std::string system_config = join_path(GetBundleResourcesPath(), kLoggerConfigName);
    const std::string user_config = join_path(GetBundleParentPath(), kLoggerConfigName);
    try {
      set_up_engine_logging(env_, log_folder.c_str(), log_name.c_str(), system_config.c_str(), user_config.c_str());
      engine_ = std::make_unique<Engine>(dispatch_, env_, *loop_, Engine::Handlers::kAll);
    } catch (const std::exception&) {
      throw std::runtime_error("Couldn't start the ostrevan engine.");
    }
    Log::log_printf(Log::Info, Log::kMain, "Ostrevan starting");
    dispatch_.set_keep_alive(keep_alive_ != nullptr);
  }

  std::chrono::milliseconds idle_time() const {
    if (keep_alive_) return std::chrono::milliseconds(0);
    return engine_->context().settings.process_timeout;
  }

  // One acceptor per named socket handed over; the originals the service
  // manager passed are closed (the user-mode socket's stays with its owner).
  void check_in() {
    const std::chrono::milliseconds idle = idle_time();
    const LaunchSocketRouting routing = GlobalMessageDispatch::socket_routing(dispatch_);
    const std::weak_ptr<AcceptorTable> weak_table = table_;
    // Once the acceptors close (SIGTERM, idle), late clients are refused at
    // once, though the check-in record keeps its descriptor until the end.
    LaunchSocketSession::Limits limits;
    limits.stop_listening_on_close = true;
    Launch::launch_check_in(check_in_, [&](Launch::LaunchSockets sockets) {
      MutexLock lock(table_->mutex);
      for (auto& [name, acceptor] : table_->acceptors) {
        auto found = sockets.find(name);
        if (found == sockets.end()) continue;
        for (int fd : found->second) {
          acceptor.reset();  // a later descriptor of the same name replaces the earlier acceptor
          acceptor = std::make_shared<LaunchSocketAcceptor>(
              *loop_, fd,
              [routing](std::shared_ptr<LaunchSocketSession> session) { on_new_session(routing, std::move(session)); },
              [weak_table] { on_socket_acceptor_timeout(weak_table); }, idle, limits);
        }
      }
      for (const auto& [name, fds] : sockets) {
        for (int fd : fds) {
          bool own = false;
          for (const auto& [socket_name, socket] : check_in_.sockets) own = own || (socket && socket->fd == fd);
          if (!own) Platform::close_descriptor(fd);
        }
      }
    });
  }

  // User mode: the socket files made here are checked every second. One
  // removed or replaced (by hand, or by root's start over what it took for a
  // dead socket) reaches no client any more: the agent stops in order rather
  // than run on unreached, and leaves the file that is there now alone.
  void watch_socket_files() {
    if (check_in_.sockets.empty()) return;
    socket_watch_ = std::make_unique<boost::asio::steady_timer>(*loop_);
    check_socket_files_later();
  }

  void check_socket_files_later() {
    socket_watch_->expires_after(kSocketCheckInterval);
    socket_watch_->async_wait([this](const boost::system::error_code& error) {
      if (error) return;  // cancelled: the agent stops
      for (const auto& [name, socket] : check_in_.sockets) {
        const std::string lost = socket ? socket->lost() : std::string();
        if (lost.empty()) continue;
        Log::log_printf(Log::Error, Log::kMain, "Ostrevan stops: %s", lost.c_str());
        {
          MutexLock lock(lost_mutex_);
          lost_socket_ = lost;
        }
        stop_serving(table_);
        return;
      }
      check_socket_files_later();
    });
  }

  // User mode, once the socket listens: where, and how to stop the agent.
  // Nobody need read it: a closed output does not end the agent.
  void tell_where_it_listens() const {
    for (const auto& [name, socket] : check_in_.sockets) {
      if (!socket) continue;
      Platform::write_without_sigpipe(STDOUT_FILENO, "Ostrevan: user mode on " + socket->path() + " (process " +
                                                         std::to_string(::getpid()) +
                                                         "); stop with Ctrl-C or SIGTERM.\n");
    }
  }

  const CommandLine& command_line_;
  // The process's environment and dispatcher, handed to the engine.
  Platform::Env& env_;
  MessageDispatch& dispatch_ = MessageDispatch::instance();
  std::shared_ptr<EventLoop> loop_ = std::make_shared<EventLoop>();
  std::shared_ptr<AcceptorTable> table_ = std::make_shared<AcceptorTable>();
  Launch::LaunchCheckIn check_in_;
  std::shared_ptr<WorkGuard> keep_alive_;
  std::unique_ptr<PowerNotifier> power_;  // outlives logging: goes with the run
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Platform::TermSignalWatch> term_watch_;
  // After loop_: goes before the loop it waits on.
  std::unique_ptr<boost::asio::steady_timer> socket_watch_;
  mutable Mutex lost_mutex_;
  std::string lost_socket_ GUARDED_BY(lost_mutex_);
  bool stopped_ = false;
};

}  // namespace

int run_agent(int argc, char** argv, Platform::Env& env) {
  CommandLine command_line;
  try {
    command_line = parse_command_line(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (command_line.has("-h", "--help")) {
    // Terminal styles only for a terminal: piped or saved, the text is plain.
    std::fputs(usage_text(command_line.program, ::isatty(STDOUT_FILENO) == 1).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }

  AgentRun run(command_line, env);
  try {
    run.start();
    run.serve();
  } catch (const std::exception& e) {
    report_start_up_failure(e.what());
    run.stop();
    Log::shutdown_logging();
    return 1;
  }
  run.stop_for_exit();
  Log::log_printf(Log::Info, Log::kMain, "Ostrevan exiting");
  Log::shutdown_logging();
  const std::string lost = run.lost_socket();
  if (lost.empty()) return 0;
  std::fprintf(stderr, "Ostrevan stopped: %s\n", lost.c_str());
  return 1;
}

}  // namespace Vantrel
