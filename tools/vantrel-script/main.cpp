// vantrel-script: sends one script command to the running application.
//   vantrel-script TERM [ARG...]   (--help lists the terms)
// Silent on success; otherwise prints the script error and exits non-zero.
// File arguments are absolute paths (or file: URLs); the application refuses
// anything else.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/desktop/ScriptCommands.h"
#include "platform/messageport/linux/UnixMessagePorts.h"

namespace {

using namespace Vantrel::Platform;

const char* const kUsage =
    "usage: vantrel-script TERM [ARG...]\n"
    "\n"
    "Sends one script command to the running Vantrel application. Terms:\n"
    "  skip_opening_popover          the popover does not open by itself after start-up\n"
    "  toggle_popover                opens or closes the popover\n"
    "  show_file_drop                opens the popover on the file-drop tab\n"
    "  toggle_environment_popup      shows or hides the sign-in pane's environment menu\n"
    "  set_download_location FOLDER  answers the pending request for a workspace's download folder\n"
    "  drag_drop [FILE...]           hands the files to the file-drop pane\n"
    "Paths are absolute (or file: URLs). Silent on success; otherwise prints the\n"
    "script error and exits with status 1.\n";

int fail(const std::string& why) {
  std::fprintf(stderr, "vantrel-script: %s\n", why.c_str());
  return 1;
}

bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool readExactly(int fd, std::string& out, std::size_t size) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr int kNoSocket = -2;
constexpr int kNobodyThere = -1;

// A connected socket, or kNoSocket / kNobodyThere. `path` fits sun_path.
int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return kNobodyThere;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  ScriptCommand command;
  command.term = argv[1];
  command.arguments.emplace(argv + 2, argv + argc);
  const std::string frame = scriptFrame(encodeScriptCommand(command));
  if (frame.size() > kScriptFrameHeader + kMaxScriptFrame) return fail("the command is too long");

  // Only a folder of our own, closed to others: else another user could
  // listen there first and be handed our command.
  const std::string folder = default_private_runtime_folder();
  if (std::string reason = ensure_private_folder(folder); !reason.empty()) return fail(reason);
  const std::string path = scriptSocketPath(folder, VANTREL_APP_IDENTIFIER);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return fail("the socket path is too long: " + path);
  int fd = connectTo(path);
  if (fd == kNobodyThere) {
    // An application started without XDG_RUNTIME_DIR listens in the account's
    // folder only; that folder, too, must be ours alone.
    const std::string fallback = fallback_runtime_folder();
    if (!fallback.empty() && ensure_private_folder(fallback).empty()) {
      const std::string fallbackPath = scriptSocketPath(fallback, VANTREL_APP_IDENTIFIER);
      if (fallbackPath.size() < sizeof(sockaddr_un::sun_path)) fd = connectTo(fallbackPath);
    }
  }
  if (fd == kNoSocket) return fail(std::string("socket: ") + std::strerror(errno));
  if (fd < 0) return fail("Vantrel is not running (" + path + ")");
  std::string header;
  std::string body;
  const bool answered = sendAll(fd, frame) && readExactly(fd, header, kScriptFrameHeader) &&
                        scriptFrameLength(header.data()) <= kMaxScriptFrame &&
                        readExactly(fd, body, scriptFrameLength(header.data()));
  ::close(fd);
  if (!answered) return fail("no answer from Vantrel");
  const std::optional<ScriptReply> reply = decodeScriptReply(body);
  if (!reply) return fail("an unreadable answer from Vantrel");
  if (reply->number != 0) {
    std::fprintf(stderr, "vantrel-script: error %d: %s\n", reply->number, reply->text.c_str());
    return 1;
  }
  return 0;
}
