#pragma once
// The host's environment on Linux: uname, /proc and /etc/machine-id, the XDG
// folders, /proc/self/maps, systemd socket activation, logind, sysfs power
// supplies, socket diagnostics, posix_spawn, the C library's user database, syslog, lock files
// in the runtime folder and the host's file system.
#include "platform/defaults/DefaultsDomain.h"
#include "platform/env/Env.h"
#include "platform/machine/linux/LinuxMachineFacts.h"

namespace Vantrel::Platform {

class LinuxEnv : public Env {
 public:
  LinuxEnv();

  MachineFacts& machine_facts() override { return machine_; }
  FolderRoots folder_roots() override;
  std::optional<DefaultsLocation> defaults_location() override { return std::nullopt; }
  std::vector<std::string> loaded_images() override;
  std::shared_ptr<LaunchJob> launch_job() override;
  std::shared_ptr<PowerEvents> make_power_events() override;
  std::shared_ptr<FileSystem> file_system() override { return files_; }
  std::shared_ptr<RootFileSystem> root_file_system() override;
  std::shared_ptr<MessagePorts> message_ports() override;
  std::shared_ptr<PeerOwnerLookup> peer_owner_lookup() override;
  std::shared_ptr<SleepInhibitor> sleep_inhibitor() override { return inhibitor_; }
  std::shared_ptr<PowerSources> power_sources() override { return power_sources_; }
  std::shared_ptr<ChildProcessRunner> child_process_runner() override { return children_; }
  std::shared_ptr<UserDatabase> user_database() override { return users_; }
  std::shared_ptr<SystemLogSink> system_log_sink(const std::string& identity, bool also_stderr) override;
  std::shared_ptr<AppLauncher> app_launcher(const std::string& program) override;

 private:
  LinuxMachineFacts machine_;
  // Made once; each is safe to share between threads.
  const std::shared_ptr<FileSystem> files_;
  const std::shared_ptr<SleepInhibitor> inhibitor_;
  const std::shared_ptr<PowerSources> power_sources_;
  const std::shared_ptr<ChildProcessRunner> children_;
  const std::shared_ptr<UserDatabase> users_;
};

}  // namespace Vantrel::Platform
