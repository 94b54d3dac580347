#pragma once
// Named message ports between processes of the same user: one side creates a
// local port under a name and gets every message sent to that name through
// its callback; any process of the same user may send a message (a 32-bit
// message id and bytes) to a name. No reply travels back: answers go to a
// port of the other side's own.
//
// A message reaches the callback whole or not at all. Messages from a process
// of another user are dropped, and nothing is sent to a port that another user
// owns (it counts as no port).
//
// Connections are reused: a MessagePorts instance keeps its connection to a
// remote port open after a send and sends later messages to that name over
// it, one message at a time per connection, so a burst of sends costs no
// connection set-up each. The peer is checked once per connection, when it
// is opened (the sender) or accepted (the receiver), before any message
// travels. A port that goes away and comes back (even under the same name)
// is reached again by the next send; a send never lands with a port that no
// longer owns the name. Messages of one sender may reach the callback in
// another order than they were sent when sent from several threads at once.
//
// Thread safety: MessagePorts methods may be called from any thread. A local
// port's callback runs on a thread of the port's own, one message at a time;
// it must not destroy its own port. Destroying the port waits for a callback
// that is running and then calls it no more.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Vantrel::Platform {

// The outcome of a send. The numbers are the message-port result codes that
// callers report to their own peers.
enum class MessagePortSendResult : int32_t {
  kSuccess = 0,
  kSendTimeout = -1,
  kReceiveTimeout = -2,
  kIsInvalid = -3,       // no port under that name (or not ours)
  kTransportError = -4,
  kBecameInvalid = -5,
};

class LocalMessagePort {
 public:
  virtual ~LocalMessagePort() = default;
  virtual const std::string& name() const = 0;
};

class MessagePorts {
 public:
  // (message id, data)
  using Callback = std::function<void(int32_t message_id, const std::string& data)>;

  // Longest message accepted, in bytes of data.
  static constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

  virtual ~MessagePorts() = default;

  // A local port under `name`; nullptr when it cannot be created (the name is
  // taken by a live port, the ports' folder is unusable). `error`, when not
  // null, gets the reason. REQUIRES: `callback` is not empty.
  virtual std::unique_ptr<LocalMessagePort> create_local(const std::string& name, Callback callback,
                                                          std::string* error = nullptr) = 0;

  // Whether a port answers under `name` now.
  virtual bool remote_exists(const std::string& name) = 0;

  // Sends one message to the port named `name` and waits until it is handed
  // over, at most `send_timeout` (kSendTimeout after that). kIsInvalid when
  // no port is there. `receive_timeout` bounds the wait for the receiver to
  // take the message off the wire.
  virtual MessagePortSendResult send(const std::string& name, int32_t message_id, const std::string& data,
                                     std::chrono::milliseconds send_timeout,
                                     std::chrono::milliseconds receive_timeout) = 0;
};

}  // namespace Vantrel::Platform
