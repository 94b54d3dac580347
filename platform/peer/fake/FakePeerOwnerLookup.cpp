/*
 * Answers lookups from a map keyed by the client's port, under one mutex, and parks those for a
 * held port on a condition variable until release() clears it.
 */
#include "platform/peer/fake/FakePeerOwnerLookup.h"

namespace Vantrel::Platform {

void FakePeerOwnerLookup::set_owner(uint16_t client_port, std::optional<uint32_t> owner) {
  MutexLock lock(mutex_);
  owners_[client_port] = owner;
}

std::optional<uint32_t> FakePeerOwnerLookup::owner_of_client(const TcpEndpoint&, const TcpEndpoint& remote) {
  MutexLock lock(mutex_);
  ++lookups_;
  while (held_ == remote.port) released_.wait(lock.native());
  const auto it = owners_.find(remote.port);
  // A port registered with nullopt stays not found; it does not fall back to the default owner.
  return it != owners_.end() ? it->second : default_owner_;
}

std::size_t FakePeerOwnerLookup::lookups() const {
  MutexLock lock(mutex_);
  return lookups_;
}

void FakePeerOwnerLookup::hold(uint16_t client_port) {
  MutexLock lock(mutex_);
  // One port is held at a time, so a second call replaces the first.
  held_ = client_port;
}

void FakePeerOwnerLookup::release() {
  {
    MutexLock lock(mutex_);
    held_.reset();
  }
  released_.notify_all();
}

}  // namespace Vantrel::Platform
