#pragma once
// An environment for tests. Constructing it installs it as Env::current();
// destroying it puts back the one it replaced. Machine facts, sleep holds,
// power sources, child processes, the user database, the system log and the
// application launcher are always the fakes below; every other answer the
// test has not set comes from the host, so a test sets only what it depends
// on.
//
// Thread safety: the setters from the test's own thread before the code under
// test runs; the Env methods from any thread.
#include <functional>

#include "platform/defaults/DefaultsDomain.h"
#include "platform/env/Env.h"
#include "platform/launcher/fake/FakeAppLauncher.h"
#include "platform/machine/fake/FakeMachineFacts.h"
#include "platform/paths/FolderRoots.h"
#include "platform/power/fake/FakePowerSources.h"
#include "platform/power/fake/FakeSleepInhibitor.h"
#include "platform/process/fake/FakeChildProcessRunner.h"
#include "platform/syslog/fake/RecordingSystemLog.h"
#include "platform/users/fake/FakeUserDatabase.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakeEnv : public Env {
 public:
  FakeEnv();
  ~FakeEnv() override;
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;

  FakeMachineFacts machine;
  const std::shared_ptr<FakeSleepInhibitor> inhibitor = std::make_shared<FakeSleepInhibitor>();
  // No information until the test sets some.
  const std::shared_ptr<FakePowerSources> power = std::make_shared<FakePowerSources>();
  const std::shared_ptr<FakeChildProcessRunner> children = std::make_shared<FakeChildProcessRunner>();
  // Empty until the test adds users and groups.
  const std::shared_ptr<FakeUserDatabase> users = std::make_shared<FakeUserDatabase>();
  // Every identity logs here.
  const std::shared_ptr<RecordingSystemLog> log = std::make_shared<RecordingSystemLog>();
  // Every application runs; whatever the program.
  const std::shared_ptr<FakeAppLauncher> launcher = std::make_shared<FakeAppLauncher>();

  // nullopt: the host's answer again.
  void set_folder_roots(std::optional<FolderRoots> roots);
  // Empty folder or domain: the standard place again.
  void set_defaults_location(const DefaultsLocation& location);
  // Empty: the host's images again.
  void set_loaded_images(std::vector<std::string> images);
  // Null: the host's service manager again.
  void set_launch_job(std::shared_ptr<LaunchJob> job);
  // Empty: the host's notices again.
  void set_power_events(std::function<std::shared_ptr<PowerEvents>()> make);
  // Null: the host's file system again.
  void set_file_system(std::shared_ptr<FileSystem> files);
  // Null: the host's (a new one each call) again.
  void set_root_file_system(std::shared_ptr<RootFileSystem> files);
  void set_message_ports(std::shared_ptr<MessagePorts> ports);
  // Null: the host's again.
  void set_peer_owner_lookup(std::shared_ptr<PeerOwnerLookup> peers);

  MachineFacts& machine_facts() override { return machine; }
  FolderRoots folder_roots() override;
  std::optional<DefaultsLocation> defaults_location() override;
  std::vector<std::string> loaded_images() override;
  std::shared_ptr<LaunchJob> launch_job() override;
  std::shared_ptr<PowerEvents> make_power_events() override;
  std::shared_ptr<FileSystem> file_system() override;
  std::shared_ptr<RootFileSystem> root_file_system() override;
  std::shared_ptr<MessagePorts> message_ports() override;
  std::shared_ptr<PeerOwnerLookup> peer_owner_lookup() override;
  std::shared_ptr<SleepInhibitor> sleep_inhibitor() override { return inhibitor; }
  std::shared_ptr<PowerSources> power_sources() override { return power; }
  std::shared_ptr<ChildProcessRunner> child_process_runner() override { return children; }
  std::shared_ptr<UserDatabase> user_database() override { return users; }
  std::shared_ptr<SystemLogSink> system_log_sink(const std::string&, bool) override { return log; }
  std::shared_ptr<AppLauncher> app_launcher(const std::string&) override { return launcher; }

 private:
  Env* previous_;
  mutable Mutex mutex_;  // a leaf lock
  std::optional<FolderRoots> roots_ GUARDED_BY(mutex_);
  std::optional<DefaultsLocation> defaults_ GUARDED_BY(mutex_);
  std::vector<std::string> images_ GUARDED_BY(mutex_);
  std::shared_ptr<LaunchJob> job_ GUARDED_BY(mutex_);
  std::function<std::shared_ptr<PowerEvents>()> make_power_events_ GUARDED_BY(mutex_);
  std::shared_ptr<FileSystem> files_ GUARDED_BY(mutex_);
  std::shared_ptr<RootFileSystem> root_files_ GUARDED_BY(mutex_);
  std::shared_ptr<MessagePorts> ports_ GUARDED_BY(mutex_);
  std::shared_ptr<PeerOwnerLookup> peers_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel::Platform
