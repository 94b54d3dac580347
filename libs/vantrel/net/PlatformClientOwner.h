#pragma once
// What a platform client needs from the session that owns it: the client id
// for the long-poll URL, the HTTP service all of the session's traffic goes
// through, and the session's notification queue.
//
// Platform clients hold their owner only weakly. Implementations must allow
// every method to be called from any thread without taking a lock that the
// owner may hold while it starts or stops its clients.
#include <memory>
#include <string>

namespace Vantrel {

namespace Net {
class HttpService;
}

class PlatformClientOwner {
 public:
  virtual ~PlatformClientOwner() = default;

  // The token's text before its first ":"; empty when it has none.
  virtual std::string client_id() const = 0;
  // The service the client's requests run on; never null.
  virtual std::shared_ptr<Net::HttpService> http_service() const = 0;
  // Queues one notification for the client application.
  virtual void push_notification(std::string text) = 0;
};

}  // namespace Vantrel
