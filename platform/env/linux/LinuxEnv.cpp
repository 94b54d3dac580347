#include "platform/env/linux/LinuxEnv.h"

#include <atomic>

#include "platform/bundle/Bundle.h"
#include "platform/files/linux/LinuxFileSystem.h"
#include "platform/launch/linux/SystemdLaunchJob.h"
#include "platform/launcher/linux/ProcessAppLauncher.h"
#include "platform/messageport/linux/UnixMessagePorts.h"
#include "platform/paths/FolderRoots.h"
#include "platform/peer/linux/SockDiagPeerOwnerLookup.h"
#include "platform/power/linux/LogindPowerEvents.h"
#include "platform/power/linux/LogindSleepInhibitor.h"
#include "platform/power/linux/SysfsPowerSources.h"
#include "platform/process/linux/LinuxChildProcessRunner.h"
#include "platform/rootfs/linux/LinuxRootFileSystem.h"
#include "platform/syslog/linux/HostSystemLogSink.h"
#include "platform/users/linux/LinuxUserDatabase.h"

namespace Vantrel::Platform {
namespace {

std::atomic<Env*> g_installed{nullptr};

}  // namespace

// Cheap: the services connect to the system (bus, sysfs) only when used.
LinuxEnv::LinuxEnv()
    : files_(make_linux_file_system()),
      inhibitor_(make_logind_sleep_inhibitor()),
      power_sources_(make_sysfs_power_sources(kSysfsPowerSupplyRoot)),
      children_(make_linux_child_process_runner()),
      users_(make_linux_user_database()) {}

FolderRoots LinuxEnv::folder_roots() { return host_folder_roots(); }

std::vector<std::string> LinuxEnv::loaded_images() { return host_loaded_images(); }

std::shared_ptr<PowerEvents> LinuxEnv::make_power_events() { return make_logind_power_events(); }

std::shared_ptr<RootFileSystem> LinuxEnv::root_file_system() { return make_linux_root_file_system(); }

std::shared_ptr<MessagePorts> LinuxEnv::message_ports() { return std::make_shared<UnixMessagePorts>(); }

// The kernel's socket diagnostics, else its connection tables.
std::shared_ptr<PeerOwnerLookup> LinuxEnv::peer_owner_lookup() { return std::make_shared<SockDiagPeerOwnerLookup>(); }

std::shared_ptr<SystemLogSink> LinuxEnv::system_log_sink(const std::string& identity, bool also_stderr) {
  return make_host_system_log_sink(identity, also_stderr);
}

std::shared_ptr<LaunchJob> LinuxEnv::launch_job() {
  // Made on first use (it records the process id then); one for the
  // process, as its descriptors are handed over once. Never destroyed.
  static const auto* const job = new std::shared_ptr<LaunchJob>(std::make_shared<SystemdLaunchJob>());
  return *job;
}

std::shared_ptr<AppLauncher> LinuxEnv::app_launcher(const std::string& program) {
  return std::make_shared<ProcessAppLauncher>("", program);
}

Env& Env::host() {
  static Env* const host = new LinuxEnv;  // never destroyed: no code runs at exit
  return *host;
}

Env& Env::current() {
  if (Env* installed = g_installed.load(std::memory_order_acquire)) return *installed;
  return host();
}

Env* Env::install(Env* env) { return g_installed.exchange(env, std::memory_order_acq_rel); }

}  // namespace Vantrel::Platform
