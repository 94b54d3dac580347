#pragma once
// A PeerOwnerLookup for tests: the test names the owner of the clients that
// connect from a given port (a client binds its socket first, then registers
// its port, then connects); other clients belong to the default owner. A
// test may hold the lookups of one client to see what waits on them.
//
// All methods may be called from any thread.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/peer/PeerOwnerLookup.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakePeerOwnerLookup : public PeerOwnerLookup {
 public:
  // `default_owner`: the owner of unregistered clients; nullopt: not found.
  explicit FakePeerOwnerLookup(uint32_t own_user_id, std::optional<uint32_t> default_owner)
      : own_user_id_(own_user_id), default_owner_(default_owner) {}

  // Clients from `client_port` belong to `owner` (nullopt: not found).
  void set_owner(uint16_t client_port, std::optional<uint32_t> owner);

  std::optional<uint32_t> owner_of_client(const TcpEndpoint& local, const TcpEndpoint& remote) override;
  uint32_t own_user_id() override { return own_user_id_; }

  // How many lookups were made (held ones included, from their start).
  std::size_t lookups() const;

  // Lookups of clients from `client_port` wait until release(); a lookup
  // made after release() does not wait.
  void hold(uint16_t client_port);
  void release();

 private:
  const uint32_t own_user_id_;
  const std::optional<uint32_t> default_owner_;
  mutable Mutex mutex_;  // a leaf lock
  std::map<uint16_t, std::optional<uint32_t>> owners_ GUARDED_BY(mutex_);
  std::size_t lookups_ GUARDED_BY(mutex_) = 0;
  std::optional<uint16_t> held_ GUARDED_BY(mutex_);
  std::condition_variable released_;
};

}  // namespace Vantrel::Platform
