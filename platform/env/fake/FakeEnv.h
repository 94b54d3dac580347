#pragma once
// An environment for tests. Constructing it installs it as Env::current();
// destroying it puts back the one it replaced. Machine facts are always the
// fake's; every other answer the test has not set comes from the host, so a
// test sets only what it depends on.
//
// Thread safety: the setters from the test's own thread before the code under
// test runs; the Env methods from any thread.
#include <functional>
#include <mutex>

#include "platform/env/Env.h"
#include "platform/machine/fake/FakeMachineFacts.h"

namespace Vantrel::Platform {

class FakeEnv : public Env {
 public:
  FakeEnv();
  ~FakeEnv() override;
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;

  FakeMachineFacts machine;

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

  MachineFacts& machine_facts() override { return machine; }
  FolderRoots folder_roots() override;
  std::optional<DefaultsLocation> defaults_location() override;
  std::vector<std::string> loaded_images() override;
  std::shared_ptr<LaunchJob> launch_job() override;
  std::shared_ptr<PowerEvents> make_power_events() override;
  std::shared_ptr<FileSystem> file_system() override;

 private:
  Env* previous_;
  mutable std::mutex mutex_;  // guards the fields below; a leaf lock
  std::optional<FolderRoots> roots_;
  std::optional<DefaultsLocation> defaults_;
  std::vector<std::string> images_;
  std::shared_ptr<LaunchJob> job_;
  std::function<std::shared_ptr<PowerEvents>()> make_power_events_;
  std::shared_ptr<FileSystem> files_;
};

}  // namespace Vantrel::Platform
