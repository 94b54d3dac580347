/*
 * Starts the agent program as a child process in a temporary home, follows it until it exits, and
 * talks to it over a Unix socket. AgentHome supplies the folders, the settings file and the
 * environment; AgentProcess takes these, gives the tree to the home's user, forks and execs, with
 * output going to files or to a pseudo-terminal. Settings are therefore seeded before the process
 * object is built. On the client side exchange() moves raw bytes over a new connection per call,
 * while send_request() adds the delimiter and reply_json() checks and strips it.
 */
#include "tests/agent/e2e/AgentHarness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <json/json.h>

extern char** environ;

namespace VantrelTest {
namespace fs = std::filesystem;
namespace {

// An unprivileged user for the agent when the tests run as root.
constexpr uid_t kUnprivilegedId = 65534;

// lchown changes a symbolic link itself, so a link in the tree does not pass ownership of its
// target to the agent's user.
void chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  if (::lchown(root.c_str(), uid, gid) != 0) throw std::runtime_error("chown failed: " + root.string());
  for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), uid, gid);
}

int connect_unix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for a closing zero, which the zeroed struct supplies: with a 108-byte
  // sun_path, 107 bytes is the longest path accepted.
  if (path.size() >= sizeof(address.sun_path)) {
    ::close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string ostrevan_path() {
  const char* path = std::getenv("OSTREVAN");
  // Made absolute because the child changes its folder before exec, where a relative path would
  // point elsewhere. Empty when the variable is not set.
  return path ? fs::absolute(path).string() : "";
}

AgentHome::AgentHome()
    : AgentHome(::geteuid() == 0 ? kUnprivilegedId : ::geteuid(), ::geteuid() == 0 ? kUnprivilegedId : ::getegid()) {}

AgentHome::AgentHome(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {
  // These names must match the folders that environment() hands to the agent.
  for (const char* folder : {"home", "data", "state", "config", "run"}) fs::create_directories(path() / folder);
}

fs::path AgentHome::log_file() const { return path() / "state" / "Vantrel" / "ostrevan.log"; }
fs::path AgentHome::cache_root() const { return path() / "data" / "Vantrel" / "segcache"; }
fs::path AgentHome::settings_file() const { return path() / "config" / "com.vantrel.Ostrevan.json"; }

// Reads the file back and changes one key, so settings seeded earlier stay. Without a file it
// starts from an empty object.
void AgentHome::seed_setting(const std::string& key, const Json::Value& value) {
  Json::Value all(Json::objectValue);
  Json::CharReaderBuilder reader;
  std::ifstream in(settings_file());
  if (in) {
    std::string errors;
    Json::parseFromStream(reader, in, &all, &errors);
  }
  all[key] = value;
  dir_.write("config/com.vantrel.Ostrevan.json", Json::writeString(Json::StreamWriterBuilder(), all));
}

void AgentHome::hand_over() const {
  if (::geteuid() == 0) chown_tree(path(), uid_, gid_);
}

std::vector<std::string> AgentHome::environment() const {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // rfind(prefix, 0) == 0 means "starts with". The whole XDG_ group goes, including variables
    // not set again below, so no folder of the tester's leaks in. LISTEN_ variables are how
    // systemd hands over sockets, and those meant for the tests must not reach the agent.
    if (name == "HOME" || name.rfind("XDG_", 0) == 0 || name.rfind("LISTEN_", 0) == 0 ||
        name == "VANTREL_JOB_LABEL")
      continue;
    env.push_back(text);
  }
  env.push_back("HOME=" + (path() / "home").string());
  env.push_back("XDG_DATA_HOME=" + (path() / "data").string());
  env.push_back("XDG_STATE_HOME=" + (path() / "state").string());
  env.push_back("XDG_CONFIG_HOME=" + (path() / "config").string());
  env.push_back("XDG_RUNTIME_DIR=" + (path() / "run").string());
  return env;
}

AgentProcess::AgentProcess(const AgentHome& home, const std::vector<std::string>& args,
                           const std::vector<std::string>& prefix, bool as_home_user, bool own_terminal) {
  output_file_ = home.path() / "agent-output.txt";
  error_file_ = home.path() / "agent-errors.txt";
  // Comes before the output files are opened. On a first run as root those files stay root's,
  // which is enough because the child writes through descriptors that are already open.
  home.hand_over();
  std::vector<std::string> argv_text = prefix;
  argv_text.push_back(ostrevan_path());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  const std::vector<std::string> env_text = home.environment();
  // The pointers refer into argv_text and env_text, which must not change from here on. Both
  // arrays are finished before the fork because allocating memory in the child is not
  // async-signal-safe.
  std::vector<char*> argv;
  for (const std::string& arg : argv_text) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env_text) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // Close-on-exec drops this descriptor in the agent; the copy made by dup2 does not inherit the
  // flag and stays open.
  const int out = ::open(output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot create " + output_file_.string());
  const int err = ::open(error_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Closes what the parent opened when the start fails.
  const auto give_up = [&](const std::string& why) {
    ::close(out);
    if (err >= 0) ::close(err);
    if (terminal_ >= 0) ::close(terminal_);
    terminal_ = -1;
    throw std::runtime_error(why);
  };
  if (err < 0) give_up("cannot create " + error_file_.string());
  char terminal_name[128] = "";
  if (own_terminal) {
    // O_NOCTTY keeps the test process from taking this as its own controlling terminal. The other
    // end's name is looked up here, before the fork, and the child opens it by that name.
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0 ||
        ::ptsname_r(terminal_, terminal_name, sizeof terminal_name) != 0)
      give_up(std::string("no pseudo-terminal: ") + std::strerror(errno));
  }
  const bool drop = as_home_user && ::geteuid() == 0;
  const uid_t uid = home.uid();
  const gid_t gid = home.gid();
  const std::string workdir = home.path().string();
  // The child reports a failed start through this pipe, which a successful
  // exec closes: {step, errno}.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) give_up("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(report[0]);
    ::close(report[1]);
    give_up("fork failed");
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    const auto fail = [&](int step) {
      // Both numbers go out in one write far below the pipe's atomic limit, so the parent gets the
      // pair or nothing.
      const int failure[2] = {step, errno};
      [[maybe_unused]] const ssize_t n = ::write(report[1], failure, sizeof failure);
      ::_exit(127);
    };
    if (own_terminal) {
      // A session of its own whose controlling terminal is the new one: the
      // agent is its foreground program, as in a terminal window.
      if (::setsid() < 0) fail(3);
      // Must follow setsid: only a session leader without a controlling terminal can take one.
      const int terminal = ::open(terminal_name, O_RDWR);
      if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) fail(3);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(terminal, fd);
      // If the tests run with a standard stream closed, open may return 0, 1 or 2, and closing
      // that would take the stream away again.
      if (terminal > STDERR_FILENO) ::close(terminal);
    } else {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
    }
    // The signal mask survives exec, so a signal blocked in the calling thread would otherwise
    // stay blocked in the agent.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(workdir.c_str()) != 0) fail(0);
    // The groups go first and the user last, because after setuid the process may no longer change
    // its groups.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) fail(1);
    ::execve(argv[0], argv.data(), envp.data());
    fail(2);
  }
  ::close(out);
  ::close(err);
  ::close(report[1]);
  int failure[2] = {0, 0};
  ssize_t got;
  do {
    // Blocks until the child execs or fails, so the constructor returns only once the outcome is
    // known. Reading 0 bytes means exec closed the pipe; that works only because the parent has
    // closed its own write end above.
    got = ::read(report[0], failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    // Indexed by the step given to fail(): 0 for the folder, 1 for the user, 2 for the exec, 3 for
    // the terminal.
    const std::string what[] = {"cannot enter " + workdir, "cannot become uid " + std::to_string(uid),
                                "cannot start " + argv_text.front(),
                                std::string("cannot make ") + terminal_name + " the controlling terminal"};
    // A failed start does not throw. The reason shows up in output(), and wait_exit() gives the
    // child's status 127.
    std::ofstream(output_file_, std::ios::app) << what[failure[0]] << ": " << std::strerror(failure[1]) << "\n";
  }
}

AgentProcess::~AgentProcess() {
  // Checking first means a child that was already reaped is not signalled, as its pid may belong
  // to another process by then. After the kill, the wait reaps the child.
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
  if (terminal_ >= 0) ::close(terminal_);
}

void AgentProcess::close_terminal() {
  if (terminal_ < 0) throw std::logic_error("close_terminal: no terminal of its own");
  // What the terminal shows so far, kept for the test's messages.
  std::ofstream shown(output_file_, std::ios::app);
  char buffer[4096];
  // A zero poll timeout takes only what is already there, so this cannot block on a quiet agent.
  for (pollfd ready{terminal_, POLLIN, 0}; ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);) {
    const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.write(buffer, n);
  }
  ::close(terminal_);
  // Keeps the destructor from closing the same descriptor number again.
  terminal_ = -1;
}

void AgentProcess::signal(int number) const { ::kill(pid_, number); }

// Even a zero timeout makes one waitpid call, because wait_exit() looks at the child before it
// looks at the clock.
bool AgentProcess::running() { return !wait_exit(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> AgentProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The status is kept once known, since a child can be reaped only once; later calls return the
  // stored value.
  while (!status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A normal exit gives its own code; an agent ended by SIGKILL, signal 9, gives 128 + 9 =
      // 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // With no child left to wait for, -1 is stored as the status so that the loop ends at once.
    if (done < 0 && errno != EINTR) {
      status_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

// Standard output comes first and standard error after it, whatever order they were written in.
std::string AgentProcess::output() const { return TempDir::read(output_file_) + TempDir::read(error_file_); }

std::string AgentProcess::errors() const { return TempDir::read(error_file_); }

std::optional<std::string> exchange(const std::string& socket_path, const std::string& bytes,
                                    std::chrono::milliseconds timeout) {
  const int fd = connect_unix(socket_path);
  if (fd < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // With MSG_NOSIGNAL a closed connection makes send fail instead of raising SIGPIPE, which
    // would end the test program. What the agent answered before closing is still read below.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the agent may close early on hostile input
    sent += static_cast<size_t>(n);
  }
  std::string received;
  char buffer[4096];
  while (true) {
    // Worked out anew on each turn, so neither interrupted polls nor a reply arriving in small
    // pieces can stretch the total time.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return received;
}

std::optional<std::string> send_request(const std::string& socket_path, const std::string& request,
                                        std::chrono::milliseconds timeout) {
  return exchange(socket_path, request + kDelimiter, timeout);
}

// Connects and closes without sending anything. A socket file with no listener behind it refuses
// the connection and gives false.
bool answers(const std::string& socket_path) {
  const int fd = connect_unix(socket_path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Json::Value reply_json(const std::string& reply) {
  const std::string tail = std::string("\n") + kDelimiter;
  // The length check comes first, as the subtraction would wrap around on a shorter reply. For
  // kOkReply, 40 bytes long, the 5-byte tail is compared at offset 35.
  if (reply.size() < tail.size() || reply.compare(reply.size() - tail.size(), tail.size(), tail) != 0)
    return Json::Value();
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Cuts off only the 4-byte delimiter, so the parser also sees the newline after the JSON. Text
  // that does not parse gives null, like a reply with the wrong framing.
  if (!reader->parse(reply.data(), reply.data() + reply.size() - std::strlen(kDelimiter), &value, &errors))
    return Json::Value();
  return value;
}

}  // namespace VantrelTest
