#include "platform/env/linux/LinuxEnv.h"

#include <atomic>

#include "platform/bundle/Bundle.h"

namespace Vantrel::Platform {
namespace {

std::atomic<Env*> g_installed{nullptr};

}  // namespace

FolderRoots LinuxEnv::folder_roots() { return host_folder_roots(); }

std::vector<std::string> LinuxEnv::loaded_images() { return host_loaded_images(); }

std::shared_ptr<LaunchJob> LinuxEnv::launch_job() { return system_launch_job(); }

std::shared_ptr<PowerEvents> LinuxEnv::make_power_events() { return make_system_power_events(); }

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
