#pragma once
// Who may talk to the helper: root, or a member of the helper's group. The
// kernel's record of the peer (SO_PEERCRED) is the boundary; the peer's
// executable checked against the configured list is advisory only (a
// process can exec something else after connecting) and only logged.
// Thread-safe.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keldrin/HelperEnvironment.h"

namespace Vantrel::Keldrin {

class PeerPolicy {
 public:
  PeerPolicy(const HelperConfig& config, std::shared_ptr<Platform::UserDatabase> users);

  // True when the caller may send requests. Logs one line when refused, and
  // one when the advisory executable check does not match.
  bool admit(const Caller& caller) const;

 private:
  std::optional<std::uint32_t> group_;
  std::vector<std::string> allowed_peers_;
  std::shared_ptr<Platform::UserDatabase> users_;
};

}  // namespace Vantrel::Keldrin
