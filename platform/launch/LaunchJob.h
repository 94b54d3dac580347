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
  kInUse,        // a listener is bound to the socket at the path; left alone
  kNotASocket,   // something other than a socket is at the path; left alone
  kRemove,       // a socket no listener is bound to could not be removed
  kBind,
  kChmod,
  kListen,
};

// Longest path accepted, in bytes (the shortest sun_path of our targets, 104
// bytes, less the terminating zero).
inline constexpr std::size_t kMaxUnixSocketPath = 103;

struct UnixSocketResult {
  int fd = -1;                              // the listening descriptor, or -1
  UnixSocketStep failed = UnixSocketStep::kNone;
  int error = 0;                            // errno of the failing call
  // The owner of what was at the path: with kInUse, kNotASocket, kRemove
  // (and kCreate of a check) the file that refused the socket; on success a
  // dead socket that was removed to make room (unset when the path was free).
  std::optional<std::uint32_t> owner;
  std::string owner_name;  // the owner's account name, "uid N" when it has none
};

// Creates a Unix-domain stream socket listening on `path` with `backlog`,
// readable and writable by its owner only (0600). A socket file left by an
// earlier run (of any account, where this process may remove it) is
// replaced, but only when no listener is bound to it; anything that is not a
// socket (a file, a folder, a symbolic link) is never removed. Whether a
// listener is bound is asked of the kernel, not found by connecting, so the
// answer holds for another account's owner-only socket too; a listener the
// kernel cannot show this process (one in another network namespace) is
// found by a connect that never waits. With no descriptor left for any of
// these checks the socket is left alone (kCreate). The descriptor is
// close-on-exec. On failure nothing is left open.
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

// Removes the socket file at `path` made by listen_unix_socket, but only
// while `path` still names a socket owned by this process's user; false
// when nothing was removed.
bool remove_own_socket_file(const std::string& path);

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
