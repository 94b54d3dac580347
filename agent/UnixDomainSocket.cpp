/*
 * Turns the platform layer's one-call socket setup into an object that owns the descriptor and the
 * socket file. The constructor gets back a result naming the step that failed, if any, and either
 * stores the descriptor, path and file identity or throws a text made for that step. That identity
 * is what lost() and the destructor later compare with the path, so a file put there by someone
 * else is told apart from this one.
 */
#include "agent/UnixDomainSocket.h"

#include <cerrno>
#include <stdexcept>

#include "platform/launch/LaunchJob.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel::Launch {

UnixDomainSocket::UnixDomainSocket(const std::string& path) {
  using Platform::UnixSocketStep;
  const Platform::UnixSocketResult result = Platform::listen_unix_socket(path, 128);
  const std::string error = Platform::error_text(result.error);
  const std::string& owner = result.owner_name;
  switch (result.failed) {
    // The one case that fills the members. Every other case throws, and a constructor that throws
    // gets no destructor call, so a refused start never reaches the file removal below.
    case UnixSocketStep::kNone:
      fd = result.fd;
      path_ = path;
      file_ = result.file;
      // Whose it was, for a socket of another account above all (root's
      // agent may remove one).
      if (result.owner)
        Log::log_printf(Log::Info, Log::kMain, "Removed %s, a socket of %s's that no agent listened on", path.c_str(),
                        owner.c_str());
      return;
    case UnixSocketStep::kCreate:
      throw std::runtime_error("Cannot create the UNIX domain socket at " + path + ": ERROR: " + error);
    case UnixSocketStep::kBusy:
      throw std::runtime_error("Cannot create the UNIX domain socket at " + path +
                               ": another start kept its folder locked for 10 seconds");
    case UnixSocketStep::kPathTooLong:
      throw std::runtime_error("UNIX domain socket path too long: " + path);
    case UnixSocketStep::kInUse:
      throw std::runtime_error("An agent of " + owner + " already listens on " + path);
    case UnixSocketStep::kNotASocket:
      throw std::runtime_error("Cannot replace " + path + ": it is not a UNIX domain socket (it belongs to " + owner +
                               ")");
    case UnixSocketStep::kUndecided: {
      // Root may remove the file too, so it is added unless it is the owner already: owner 501
      // named "build" gives "build or root", owner 0 gives just its own name.
      const std::string removers = result.owner == 0u ? owner : owner + " or root";
      if (result.none_in_namespace) {
        throw std::runtime_error(path + " is a socket of " + owner +
                                 "'s; no agent listens on it in this network namespace, and whether one in another "
                                 "does cannot be told from this account; only " +
                                 removers + " can remove it");
      }
      throw std::runtime_error(path + " is a socket of " + owner +
                               "'s; whether an agent listens on it cannot be told from this account (" + error +
                               "); only " + removers + " can remove it");
    }
    case UnixSocketStep::kRemove:
      // For a refused permission the useful answer is which account can remove the file; other
      // errors keep the system's text.
      if (result.error == EPERM || result.error == EACCES) {
        throw std::runtime_error(path + " is a socket of " + owner + "'s that no agent listens on; only " +
                                 (result.owner == 0u ? owner : owner + " or root") + " can remove it");
      }
      throw std::runtime_error("Cannot remove " + path + ", a socket of " + owner +
                               "'s that no agent listens on: ERROR: " + error);
    case UnixSocketStep::kBind:
      throw std::runtime_error("Cannot bind the UNIX domain socket at " + path + ": ERROR: " + error);
    case UnixSocketStep::kChmod:
      throw std::runtime_error("Cannot restrict access to the UNIX domain socket at " + path + ": ERROR: " + error);
    case UnixSocketStep::kListen:
      throw std::runtime_error("Cannot listen on the UNIX domain socket at " + path + ": ERROR: " + error);
  }
  // Reached only by a step value that no case above handles, since the switch has no default.
  throw std::runtime_error("Cannot create the UNIX domain socket at " + path + ": ERROR: " + error);
}

std::string UnixDomainSocket::lost() const {
  using State = Platform::SocketFileCheck::State;
  const Platform::SocketFileCheck check = Platform::check_socket_file(path_, file_);
  switch (check.state) {
    case State::kOwn:
      return {};
    case State::kRemoved:
      return "its socket file " + path_ + " was removed";
    case State::kReplaced:
      return "its socket file " + path_ + " was replaced by " + (check.socket ? "a socket" : "something else") +
             " of " + check.owner_name + "'s";
  }
  // A state without a case counts as not lost.
  return {};
}

UnixDomainSocket::~UnixDomainSocket() {
  // The file goes with the socket: one left in a shared folder by a root run
  // would refuse every later user, who may not remove it. Only this very
  // file: another agent's that took the path stays.
  Platform::remove_own_socket_file(path_, file_);
  // Closed after the file is gone: the other way round, the path would for a moment name a socket
  // nobody listens on.
  Platform::close_descriptor(fd);
}

}  // namespace Vantrel::Launch
