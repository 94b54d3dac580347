#pragma once
// The host's environment on Linux: uname, /proc and /etc/machine-id, the XDG
// folders, /proc/self/maps, systemd socket activation, logind and the host's
// file system.
#include "platform/env/Env.h"
#include "platform/machine/linux/LinuxMachineFacts.h"

namespace Vantrel::Platform {

class LinuxEnv : public Env {
 public:
  MachineFacts& machine_facts() override { return machine_; }
  FolderRoots folder_roots() override;
  std::optional<DefaultsLocation> defaults_location() override { return std::nullopt; }
  std::vector<std::string> loaded_images() override;
  std::shared_ptr<LaunchJob> launch_job() override;
  std::shared_ptr<PowerEvents> make_power_events() override;
  std::shared_ptr<FileSystem> file_system() override { return files_; }

 private:
  LinuxMachineFacts machine_;
  const std::shared_ptr<FileSystem> files_ = make_system_file_system();
};

}  // namespace Vantrel::Platform
