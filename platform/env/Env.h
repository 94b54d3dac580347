#pragma once
// The platform environment: the one object through which code above the
// platform layer reaches the host's services (the way LevelDB's Env puts
// files, threads and time behind one class). A class that takes a service by
// constructor (several in one test) defaults it to the environment's.
// LinuxEnv (linux/) is the host's; a test sets up a FakeEnv (fake/) once, in
// its fixture, and every seam below answers from it.
//
// Thread safety: every method of an Env may be called from any thread.
// Env::install() only while no other thread uses the environment (before the
// code under test starts its threads, after it has stopped them).
//
// The services are only declared here: a caller includes the contract header
// of each service it uses (and links its target), so code that reaches one
// service does not compile against the other fifteen.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::Platform {

class AppLauncher;         // platform/launcher/AppLauncher.h
class ChildProcessRunner;  // platform/process/ChildProcess.h
struct DefaultsLocation;   // platform/defaults/DefaultsDomain.h
class FileSystem;          // platform/files/FileSystem.h
struct FolderRoots;        // platform/paths/FolderRoots.h
class LaunchJob;           // platform/launch/LaunchJob.h
class MachineFacts;        // platform/machine/MachineFacts.h
class MessagePorts;        // platform/messageport/MessagePort.h
class PeerOwnerLookup;     // platform/peer/PeerOwnerLookup.h
class PowerEvents;         // platform/power/PowerEvents.h
class PowerSources;        // platform/power/PowerSources.h
class RootFileSystem;      // platform/rootfs/RootFileSystem.h
class SleepInhibitor;      // platform/power/SleepInhibitor.h
class SystemLogSink;       // platform/syslog/SystemLogSink.h
class UserDatabase;        // platform/users/UserDatabase.h

class Env {
 public:
  virtual ~Env() = default;

  // Facts about the machine and the running process.
  virtual MachineFacts& machine_facts() = 0;

  // The standard folder roots and whether the process counts as root.
  virtual FolderRoots folder_roots() = 0;

  // Where the agent's own settings live; nullopt: the standard place
  // (defaults_folder() and the bundle's identifier).
  virtual std::optional<DefaultsLocation> defaults_location() = 0;

  // The program file (first) and the shared libraries mapped into the
  // process; empty when the program file cannot be found.
  virtual std::vector<std::string> loaded_images() = 0;

  // The service manager that may have started the process.
  virtual std::shared_ptr<LaunchJob> launch_job() = 0;

  // A new source of sleep and wake notices.
  virtual std::shared_ptr<PowerEvents> make_power_events() = 0;

  // The file system, for items and their metadata.
  virtual std::shared_ptr<FileSystem> file_system() = 0;

  // A new view of the whole file system for work done on behalf of other
  // accounts (every call relative to an opened root, links never followed).
  virtual std::shared_ptr<RootFileSystem> root_file_system() = 0;

  // New message ports in the user's private ports folder.
  virtual std::shared_ptr<MessagePorts> message_ports() = 0;

  // Who owns the client's end of a loopback TCP connection.
  virtual std::shared_ptr<PeerOwnerLookup> peer_owner_lookup() = 0;

  // Holds against idle sleep (shared: every hold is the process's).
  virtual std::shared_ptr<SleepInhibitor> sleep_inhibitor() = 0;

  // The machine's power sources.
  virtual std::shared_ptr<PowerSources> power_sources() = 0;

  // Runs programs as child processes.
  virtual std::shared_ptr<ChildProcessRunner> child_process_runner() = 0;

  // The system's user and group database.
  virtual std::shared_ptr<UserDatabase> user_database() = 0;

  // The system log for a program without a log file of its own, under
  // `identity` (its name; the first identity a process opens the log with
  // stays); with `also_stderr` each text goes to standard error as well.
  virtual std::shared_ptr<SystemLogSink> system_log_sink(const std::string& identity, bool also_stderr) = 0;

  // Finds and starts the session's applications; a launch runs `program` (a
  // path, or a name looked up in PATH).
  virtual std::shared_ptr<AppLauncher> app_launcher(const std::string& program) = 0;

  // The environment in use: the host's unless one was installed. The host's
  // is made on first use and lives until the process ends (never destroyed).
  static Env& current();

  // Makes `env` (not owned; nullptr: the host's again) the current one and
  // returns the one it replaces.
  static Env* install(Env* env);

  // The host's environment.
  static Env& host();
};

}  // namespace Vantrel::Platform
