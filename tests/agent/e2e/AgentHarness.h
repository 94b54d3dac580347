#pragma once
// Runs the built agent program as a child process for end-to-end tests: its
// home, data, state and settings folders in a temporary folder, settings
// seeded before start, and a client that speaks the agent's socket framing.
//
// When the tests run as root the agent runs as an unprivileged user, so that
// its folders come from the temporary home (root always gets the machine-wide
// folders) and it never writes outside the temporary folder.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/support/TempDir.h"

namespace VantrelTest {

// The agent program under test, from $OSTREVAN.
std::string ostrevan_path();

// The user-mode socket every agent in user mode listens on.
inline constexpr const char* kUserSocketPath = "/var/tmp/com.vantrel.Ostrevan.AgentSocket";
inline constexpr const char* kDelimiter = "{#}\n";
inline constexpr const char* kOkReply = "{\"format_string\":\"OK\",\"status\":200}\n{#}\n";

// A temporary home with the folders the agent uses.
class AgentHome {
 public:
  AgentHome();
  // For an agent that runs as `uid` (an account of the test's own).
  AgentHome(uid_t uid, gid_t gid);

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path log_file() const;
  // <data>/Vantrel/segcache
  std::filesystem::path cache_root() const;
  std::filesystem::path settings_file() const;

  // Stores one setting in the agent's settings file before it starts.
  void seed_setting(const std::string& key, const Json::Value& value);
  std::string log_text() const { return TempDir::read(log_file()); }

  // Whom the agent runs as.
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // Hands every file below the home to the agent's user.
  void hand_over() const;
  // The agent's environment: ours with the home folders replaced.
  std::vector<std::string> environment() const;

 private:
  TempDir dir_;
  uid_t uid_;
  gid_t gid_;
};

class AgentProcess {
 public:
  // Starts `prefix` (a launcher and its arguments, may be empty) followed by
  // the agent program and `args`, as the home's user (or as ourselves when
  // `as_home_user` is false), in the home's environment, with standard output
  // and error captured. With `own_terminal` it runs in a terminal of its own
  // instead, as the foreground program of a pseudo-terminal (its standard
  // input, output and error) whose other end this object holds.
  AgentProcess(const AgentHome& home, const std::vector<std::string>& args,
               const std::vector<std::string>& prefix = {}, bool as_home_user = true, bool own_terminal = false);
  // Kills the process if it still runs.
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // The exit status once the process has ended (a killed process gives
  // 128 + signal number); nullopt when it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  // What it wrote to standard output and error so far (in a terminal of its
  // own: what the terminal showed until it closed).
  std::string output() const;
  // What it wrote to standard error alone so far (not in a terminal).
  std::string errors() const;

  // Closes the terminal's other end, as a terminal window does when closed:
  // the agent's terminal hangs up. REQUIRES: started with `own_terminal`.
  void close_terminal();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_file_;
  std::filesystem::path error_file_;
  int terminal_ = -1;  // the pseudo-terminal's master
};

// Connects to `socket_path`, writes `bytes`, half-closes nothing, and reads
// until the agent closes the connection or `timeout` passes. nullopt when
// the connection cannot be made; what arrived before a timeout otherwise.
// The default timeout only catches a hang.
std::optional<std::string> exchange(const std::string& socket_path, const std::string& bytes,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
// `request` framed with the delimiter.
std::optional<std::string> send_request(const std::string& socket_path, const std::string& request,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Whether something accepts connections on `socket_path`.
bool answers(const std::string& socket_path);

// The JSON of a reply "<json>\n{#}\n"; null when it is not framed like that.
Json::Value reply_json(const std::string& reply);

}  // namespace VantrelTest
