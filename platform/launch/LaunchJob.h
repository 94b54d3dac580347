#pragma once
// The service manager that may have started the agent and handed it its
// listening sockets (socket activation), and the Unix-domain socket calls the
// agent needs when it makes its own socket.
//
// The host's service manager hands over named listening sockets and the
// label of the job it started (linux/SystemdLaunchJob.h says how on Linux).
//
// All functions may be called from any thread, except where a comment says
// otherwise.
#include <cstdint>
#include <map>
#include <memory>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::Platform {

// The service manager's answer to a check-in.
struct LaunchCheckInReply {
  // Non-zero: the check-in failed with this errno value (for example ESRCH
  // when the process was not started as a job); the fields below are unset.
  int error = 0;
  // The job's label; absent when the launcher gave none.
  std::optional<std::string> label;
  // Socket name -> listening descriptors, in the order handed over; absent
  // when the job has no sockets. The caller owns the descriptors.
  std::optional<std::map<std::string, std::vector<int>>> sockets;
};

class LaunchJob {
 public:
  virtual ~LaunchJob() = default;
  // Sends `request` ("CheckIn") to the service manager. Returns nullopt when
  // no reply comes back at all. Each descriptor is handed over once: a second
  // check-in in the same process finds no job.
  virtual std::optional<LaunchCheckInReply> check_in(const std::string& request) = 0;
};

// What went wrong in listen_unix_socket.
enum class UnixSocketStep {
  kNone,         // success
  kCreate,       // socket() failed: for the socket, or for every check of
                 // whether a listener is bound at the path (left alone)
  kPathTooLong,  // more than kMaxUnixSocketPath bytes
  kBusy,         // another start held the folder's lock too long (EWOULDBLOCK)
  kInUse,        // a listener is bound to the socket at the path; left alone
  kNotASocket,   // something other than a socket is at the path; left alone
  kUndecided,    // a socket whose listener, if any, this process cannot see
                 // nor reach (another account's, in another network
                 // namespace or without the kernel's diagnostics); left alone
  kRemove,       // a socket no listener is bound to could not be removed
  kBind,
  kChmod,
  kListen,
};

// Longest path accepted, in bytes (the shortest sun_path of our targets, 104
// bytes, less the terminating zero).
inline constexpr std::size_t kMaxUnixSocketPath = 103;

// Which file a path named when it was looked at.
struct SocketFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const SocketFileIdentity&, const SocketFileIdentity&) = default;
};

struct UnixSocketResult {
  int fd = -1;                              // the listening descriptor, or -1
  SocketFileIdentity file;                  // the socket file made, with fd
  UnixSocketStep failed = UnixSocketStep::kNone;
  int error = 0;                            // errno of the failing call
  // The owner of what was at the path: with kInUse, kNotASocket, kRemove
  // (and kCreate of a check) the file that refused the socket; on success a
  // dead socket that was removed to make room (unset when the path was free).
  std::optional<std::uint32_t> owner;
  std::string owner_name;  // the owner's account name, "uid N" when it has none
  // With kUndecided: the kernel's diagnostics answered and show no listener
  // bound to the file in this network namespace.
  bool none_in_namespace = false;
};

// Creates a Unix-domain stream socket listening on `path` with `backlog`,
// readable and writable by its owner only (0600). A socket file left by an
// earlier run (of any account, where this process may remove it) is
// replaced, but only when no listener is bound to it; anything that is not a
// socket (a file, a folder, a symbolic link) is never removed. Whether a
// listener is bound is asked of the kernel's socket diagnostics first (they
// show the listeners of this network namespace, whoever's), then of a
// connect that never waits (it reaches a listener in any namespace, but only
// where this process may connect): a socket neither can tell about is left
// alone (kUndecided), as it is with no descriptor left for the checks
// (kCreate). Starts in one folder are serialised by a lock on the folder
// (waited for up to 10 seconds, else kBusy), so that two of them never both
// take a dead socket's path. The descriptor is close-on-exec. On failure
// nothing is left open.
UnixSocketResult listen_unix_socket(const std::string& path, int backlog);

// Closes a descriptor; -1 is ignored.
void close_descriptor(int fd);

// Ends listening on a listening socket for every descriptor that shares it:
// later connects are refused at once. -1 is ignored.
void stop_listening(int fd);

// The process's soft limit on open descriptors.
std::size_t descriptor_limit();

// A descriptor held in reserve (of /dev/null) so that a listener out of
// descriptors can still refuse its pending connections; -1 when none could
// be opened.
int reserve_descriptor();

// For a listener whose accepts fail for want of descriptors: gives up the
// reserve, accepts and at once closes every pending connection on the
// listening descriptor `fd` (their clients see the connection end instead of
// waiting), then takes a reserve again into `spare`. Refusing stops as soon
// as descriptors are to be had again: the connection then accepted is not
// refused but handed back in `accepted` (the caller owns it), so a client
// that connects once the shortage is over is served.
struct RefusedConnections {
  std::size_t refused = 0;
  int accepted = -1;
};
RefusedConnections refuse_pending_connections(int fd, int& spare);

// What `path` names now, against the socket file `made` that
// listen_unix_socket made there.
struct SocketFileCheck {
  enum class State { kOwn, kRemoved, kReplaced } state = State::kOwn;
  bool socket = true;      // kReplaced: what is there now is a socket
  std::string owner_name;  // kReplaced: its owner's account name
};
SocketFileCheck check_socket_file(const std::string& path, const SocketFileIdentity& made);

// Removes the socket file at `path` made by listen_unix_socket, but only
// while `path` still names that very file (`made`); false when nothing was
// removed. Another start's socket that took the path is left alone.
bool remove_own_socket_file(const std::string& path, const SocketFileIdentity& made);

// The system's text for an errno value.
std::string error_text(int error);

// Who is at the other end of a connected Unix-domain socket, as the kernel
// recorded it when the connection was made.
struct PeerCredentials {
  std::int32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// Returns nullopt when `fd` is not a connected Unix-domain socket.
std::optional<PeerCredentials> peer_credentials(int fd);

}  // namespace Vantrel::Platform
