#pragma once
// Message ports as named Unix-domain stream sockets in one private folder:
// $XDG_RUNTIME_DIR/vantrel when that variable is an absolute path, else
// /tmp/vantrel-<uid>. The folder is created with mode 0700 and used only when
// it is a real folder (not a link), owned by us and closed to others. With
// XDG_RUNTIME_DIR set, /tmp/vantrel-<uid> is the fallback folder of a
// UnixMessagePorts() (see the constructors).
//
// A sender keeps its connections to a port open and sends one message after
// another on each: a frame of the data's length (u32), the message id (i32),
// both big-endian, and the data. The receiver answers each frame it has read
// whole with one byte, before the callback runs, and closes a connection that
// stays idle for 30 s; a sender that finds its connection closed before the
// frame was taken sends on a new one. A frame under way must keep coming (1 s
// without any of it closes the connection) and be whole within 2 s and 1 s
// more per MiB of its length (18 s for the largest); the receiver holds room
// for the bytes that have arrived, not for the length declared. A port holds at
// most kMaxPortConnections connections: at the limit a new one takes the place
// of the connection idle longest, and is closed at once when every one has a
// frame under way (its sender sees the port hang up). The receiver checks once
// per connection, before reading anything, that the peer runs under our user
// id; the sender checks the same of the receiver when it connects. A sender
// that hangs up after one frame (and a receiver that hangs up after reading
// one) still works.
//
// Thread safety: as MessagePorts.
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/messageport/MessagePort.h"

namespace Vantrel::Platform {

// The user's private folder for ports (and other per-session rendezvous files
// such as single-instance locks), without creating it.
std::string default_private_runtime_folder();

// /tmp/vantrel-<uid>: the private folder when XDG_RUNTIME_DIR is not set. It
// depends on the user id alone, so every start of a program of this account
// can find it, whatever its environment.
std::string account_runtime_folder();

// Where a peer of this account is looked for when nothing answers in
// default_private_runtime_folder(): account_runtime_folder(), which a program
// started without XDG_RUNTIME_DIR uses alone; empty when the two are the same.
std::string fallback_runtime_folder();

// The account name of `uid` ("uid N" when the user database has none).
std::string account_name(uid_t uid);

// Creates `folder` (0700) when missing and checks it: a folder, not a link,
// owned by the effective user, no access for group or others. Returns an
// empty text when usable, else the reason (a folder of another account
// names that account).
std::string ensure_private_folder(const std::string& folder);

// What a local port made by UnixMessagePorts holds now (all zero for another
// port), for tests and diagnostics.
struct LocalPortUsage {
  std::size_t connections = 0;     // open connections
  std::size_t buffered_bytes = 0;  // room held for frames under way
};
LocalPortUsage local_port_usage(const LocalMessagePort& port);

// Connections a local port holds at once.
inline constexpr std::size_t kMaxPortConnections = 64;

class UnixMessagePorts : public MessagePorts {
 public:
  // `folder`: where the sockets live; empty: default_private_runtime_folder(),
  // with fallback_runtime_folder() as the fallback below.
  explicit UnixMessagePorts(std::string folder = "");
  // `fallback_folder`: where a peer's port is looked for when none answers in
  // `folder`, and only while it is a private folder of our own (empty: none).
  // Local ports are made in `folder` and, while it is such a folder, listen
  // under the same name there too (unless a live port holds that name
  // there), so that a peer which knows the fallback folder alone can answer.
  UnixMessagePorts(std::string folder, std::string fallback_folder);
  // Closes the connections kept open (copies share them; the last one closes).
  ~UnixMessagePorts() override;

  const std::string& folder() const { return folder_; }
  const std::string& fallback_folder() const { return fallback_folder_; }
  std::string socket_path(const std::string& name) const { return folder_ + "/" + name; }

  std::unique_ptr<LocalMessagePort> create_local(const std::string& name, Callback callback,
                                                  std::string* error = nullptr) override;
  bool remote_exists(const std::string& name) override;
  MessagePortSendResult send(const std::string& name, int32_t message_id, const std::string& data,
                             std::chrono::milliseconds send_timeout,
                             std::chrono::milliseconds receive_timeout) override;

 private:
  struct Connections;
  // The path of `name` in the fallback folder when there is one and it is
  // ours, else empty.
  std::string fallback_path(const std::string& name) const;

  std::string folder_;
  std::string fallback_folder_;
  std::shared_ptr<Connections> connections_;
};

}  // namespace Vantrel::Platform
