#pragma once
// Script commands from other programs of the same user: one command per
// connection to a socket in the user's runtime folder (0700, ours). Only a
// peer of our own user id is read from at all.
//
// Wire format, both ways: a frame is a 4-byte big-endian length and that many
// bytes. The command is a JSON object {"term": TERM, "arguments": [STRING...]}
// ("arguments" missing: the command has no direct parameter); the reply is
// empty when the command succeeded, else the JSON object
// {"number": N, "text": TEXT}, the script error. A command frame longer than
// kMaxScriptFrame is refused unread: the connection is dropped, no reply.
//
// The codec functions are pure (any thread); ScriptCommandServer is main
// thread only and calls its handler on the main thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::Platform {

inline constexpr std::size_t kMaxScriptFrame = 64 * 1024;
inline constexpr std::size_t kScriptFrameHeader = 4;

struct ScriptCommand {
  std::string term;
  std::optional<std::vector<std::string>> arguments;
  unsigned peerUid = 0;  // set by the server: the sending process's user id
};

// number 0: success (text unused).
struct ScriptReply {
  int number = 0;
  std::string text;
};

// Script error numbers for commands that never reached their target.
inline constexpr int kScriptErrorUnreadable = -1702;     // the frame is no command
inline constexpr int kScriptErrorNotUnderstood = -1708;  // unknown term
inline constexpr int kScriptErrorBadParameter = -1700;   // a parameter of the wrong kind

// The frame (header and body) carrying `body`.
std::string scriptFrame(const std::string& body);
// The body's length from a frame's first kScriptFrameHeader bytes.
std::size_t scriptFrameLength(const char* header);

std::string encodeScriptCommand(const ScriptCommand& command);
// nullopt when `body` is not a command object (peerUid stays 0).
std::optional<ScriptCommand> decodeScriptCommand(const std::string& body);
// Empty for success.
std::string encodeScriptReply(const ScriptReply& reply);
// nullopt when `body` is neither empty nor an error object.
std::optional<ScriptReply> decodeScriptReply(const std::string& body);

// The socket of the application `identifier` in `folder`.
std::string scriptSocketPath(const std::string& folder, const std::string& identifier);

class ScriptCommandServer {
 public:
  virtual ~ScriptCommandServer() = default;
  // Listens (a socket left by an ended instance is replaced: call it only
  // while holding the single-instance lock); false when it cannot.
  virtual bool listen(std::function<ScriptReply(const ScriptCommand&)> handler) = 0;
};

}  // namespace Vantrel::Platform
