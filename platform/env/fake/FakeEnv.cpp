/*
 * An environment for tests that answers with whatever the test has set and passes most other
 * requests to the host's. Constructing it makes it the current environment, and destroying it puts
 * back the one it replaced, so nested fakes must go in reverse order. Setters and getters share
 * the fields under mutex_. The fallbacks ask Env::host() and not Env::current(), which would lead
 * back here.
 */
#include "platform/env/fake/FakeEnv.h"

namespace Vantrel::Platform {

FakeEnv::FakeEnv() : previous_(Env::install(this)) {}

FakeEnv::~FakeEnv() { Env::install(previous_); }

// Passing nullopt gives the host's roots again.
void FakeEnv::set_folder_roots(std::optional<FolderRoots> roots) {
  MutexLock lock(mutex_);
  roots_ = std::move(roots);
}

void FakeEnv::set_defaults_location(const DefaultsLocation& location) {
  MutexLock lock(mutex_);
  // A location lacking either part counts as none: a folder with an empty domain clears what was
  // set before.
  if (location.folder.empty() || location.domain.empty())
    defaults_.reset();
  else
    defaults_ = location;
}

void FakeEnv::set_loaded_images(std::vector<std::string> images) {
  MutexLock lock(mutex_);
  images_ = std::move(images);
}

void FakeEnv::set_launch_job(std::shared_ptr<LaunchJob> job) {
  MutexLock lock(mutex_);
  job_ = std::move(job);
}

void FakeEnv::set_power_events(std::function<std::shared_ptr<PowerEvents>()> make) {
  MutexLock lock(mutex_);
  make_power_events_ = std::move(make);
}

void FakeEnv::set_file_system(std::shared_ptr<FileSystem> files) {
  MutexLock lock(mutex_);
  files_ = std::move(files);
}

std::shared_ptr<FileSystem> FakeEnv::file_system() {
  {
    MutexLock lock(mutex_);
    if (files_) return files_;
  }
  // Reached with the mutex already released, so the host's work does not hold up other threads
  // using the fake; the other fallbacks do the same.
  return Env::host().file_system();
}

void FakeEnv::set_root_file_system(std::shared_ptr<RootFileSystem> files) {
  MutexLock lock(mutex_);
  root_files_ = std::move(files);
}

void FakeEnv::set_message_ports(std::shared_ptr<MessagePorts> ports) {
  MutexLock lock(mutex_);
  ports_ = std::move(ports);
}

void FakeEnv::set_peer_owner_lookup(std::shared_ptr<PeerOwnerLookup> peers) {
  MutexLock lock(mutex_);
  peers_ = std::move(peers);
}

std::shared_ptr<RootFileSystem> FakeEnv::root_file_system() {
  {
    MutexLock lock(mutex_);
    if (root_files_) return root_files_;
  }
  return Env::host().root_file_system();
}

std::shared_ptr<MessagePorts> FakeEnv::message_ports() {
  {
    MutexLock lock(mutex_);
    if (ports_) return ports_;
  }
  return Env::host().message_ports();
}

std::shared_ptr<PeerOwnerLookup> FakeEnv::peer_owner_lookup() {
  {
    MutexLock lock(mutex_);
    if (peers_) return peers_;
  }
  return Env::host().peer_owner_lookup();
}

FolderRoots FakeEnv::folder_roots() {
  {
    MutexLock lock(mutex_);
    if (roots_) return *roots_;
  }
  return Env::host().folder_roots();
}

// Has no fallback to the host: with nothing set, the caller gets the unset value, so a test does
// not pick up the host's location.
std::optional<DefaultsLocation> FakeEnv::defaults_location() {
  MutexLock lock(mutex_);
  return defaults_;
}

std::vector<std::string> FakeEnv::loaded_images() {
  {
    MutexLock lock(mutex_);
    // An empty list means not set, so a test cannot use one to stand for a program file that was
    // not found.
    if (!images_.empty()) return images_;
  }
  return Env::host().loaded_images();
}

std::shared_ptr<LaunchJob> FakeEnv::launch_job() {
  {
    MutexLock lock(mutex_);
    if (job_) return job_;
  }
  return Env::host().launch_job();
}

std::shared_ptr<PowerEvents> FakeEnv::make_power_events() {
  std::function<std::shared_ptr<PowerEvents>()> make;
  {
    MutexLock lock(mutex_);
    // Copied so that the factory runs without the mutex and may call this environment itself.
    make = make_power_events_;
  }
  return make ? make() : Env::host().make_power_events();
}

}  // namespace Vantrel::Platform
