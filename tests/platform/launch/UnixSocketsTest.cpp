// listen_unix_socket beside sockets of other accounts in a shared sticky
// folder, as /var/tmp is: whether a listener is bound to what lies at the
// path is told by the file itself, never by its path; what neither the
// kernel's diagnostics nor a connect can tell (another account's owner-only
// socket, its listener perhaps in another network namespace) is left alone;
// the owner is named either way. Acting as another account, and another
// network namespace, need root; those cases skip otherwise.
#include "platform/launch/LaunchJob.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vantrel::Platform::UnixSocketResult;
using Vantrel::Platform::UnixSocketStep;

constexpr uid_t kOther = 65534;

// The effective ids of another account for its scope: files it makes are
// that account's. Root only; as the account we already are, nothing changes.
class ActAs {
 public:
  explicit ActAs(uid_t uid) : change_(uid != ::geteuid()), uid_(uid) {
    if (change_ && (::setegid(uid_) != 0 || ::seteuid(uid_) != 0)) std::abort();
  }
  ~ActAs() {
    if (change_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
  }
  ActAs(const ActAs&) = delete;
  ActAs& operator=(const ActAs&) = delete;

 private:
  bool change_;
  uid_t uid_;
};

// A socket of `uid` bound at `path`: listening when `listen` (the descriptor
// is returned), else closed at once, as a killed agent leaves it (-1).
int bound_socket(const std::string& path, uid_t uid, bool listen) {
  const ActAs as(uid);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // Owner-only, as the agent makes its socket.
  EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
  if (listen) {
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }
  ::close(fd);
  return -1;
}

// A listener of `uid` at `path` in a network namespace of its own, as an
// agent started in a sandbox has: the diagnostics of ours do not show it.
// Lives until destroyed. Root only.
class ListenerElsewhere {
 public:
  ListenerElsewhere(const std::string& path, uid_t uid) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(done_, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done_[1]);
      if (::unshare(CLONE_NEWNET) != 0) ::_exit(3);
      if (::setegid(uid) != 0 || ::seteuid(uid) != 0) ::_exit(4);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.data(), path.size());
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0)
        ::_exit(5);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(6);
      while (::read(done_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done_[0]);
    done_[0] = -1;
    char byte = 0;
    listening_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~ListenerElsewhere() {
    if (done_[1] >= 0) ::close(done_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ListenerElsewhere(const ListenerElsewhere&) = delete;
  ListenerElsewhere& operator=(const ListenerElsewhere&) = delete;

  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  int done_[2] = {-1, -1};
  bool listening_ = false;
};

std::string name_of(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : "uid " + std::to_string(uid);
}

TEST(UnixSocketsTest, AListenerIsToldByTheFileAndItsOwnerIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  VantrelTest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string path = (shared / "agent.sock").string();

  enum Holder { kDead, kListening, kListeningElsewhere };
  struct Case {
    const char* name;
    uid_t holder;
    Holder live;
    uid_t starter;
    UnixSocketStep step;
    int error;
  };
  const Case cases[] = {
      {"root's listener; another account starts", 0, kListening, kOther, UnixSocketStep::kInUse, EADDRINUSE},
      // It may not connect, and the diagnostics show no other namespace.
      {"root's dead socket; another account starts", 0, kDead, kOther, UnixSocketStep::kUndecided, EACCES},
      {"root's listener in another network namespace; another account starts", 0, kListeningElsewhere, kOther,
       UnixSocketStep::kUndecided, EACCES},
      {"another account's listener; root starts", kOther, kListening, 0, UnixSocketStep::kInUse, EADDRINUSE},
      {"another account's listener in another network namespace; root starts", kOther, kListeningElsewhere, 0,
       UnixSocketStep::kInUse, EADDRINUSE},
      {"another account's dead socket; root starts", kOther, kDead, 0, UnixSocketStep::kNone, 0},
      {"the account's own dead socket", kOther, kDead, kOther, UnixSocketStep::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int holder = c.live == kListeningElsewhere ? -1 : bound_socket(path, c.holder, c.live == kListening);
    std::optional<ListenerElsewhere> elsewhere;
    if (c.live == kListeningElsewhere) {
      elsewhere.emplace(path, c.holder);
      ASSERT_TRUE(elsewhere->listening()) << "no network namespace of its own";
    }
    UnixSocketResult result;
    {
      const ActAs as(c.starter);
      result = Vantrel::Platform::listen_unix_socket(path, 4);
    }
    EXPECT_EQ(result.failed, c.step);
    EXPECT_EQ(result.error, c.error) << Vantrel::Platform::error_text(result.error);
    if (c.step == UnixSocketStep::kUndecided) {
      EXPECT_TRUE(result.none_in_namespace);
    }
    EXPECT_EQ(result.owner, std::optional<std::uint32_t>(c.holder));
    EXPECT_EQ(result.owner_name, name_of(c.holder));
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, result.fd >= 0 ? c.starter : c.holder);
    Vantrel::Platform::close_descriptor(result.fd);
    Vantrel::Platform::close_descriptor(holder);
    ::unlink(path.c_str());
  }
}

// The same where stat names another device than the one the kernel's socket
// diagnostics report for the file's file system, as on btrfs and on an
// overlay over several file systems (played here, in a mount namespace of
// the test's own): root's listener is still found listening, not taken for a
// dead socket.
TEST(UnixSocketsTest, AListenerIsToldWhereStatNamesAnotherDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to act as another account";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
  VantrelTest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Taken down before the folders go.
  struct Mounts {
    std::vector<fs::path> points;
    ~Mounts() {
      for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } mounts;
  for (const char* name : {"lower", "upper", "merged"}) fs::create_directory(dir / name);
  for (const char* name : {"lower", "upper"}) {
    ASSERT_EQ(::mount("tmpfs", (dir / name).c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    mounts.points.push_back(dir / name);
  }
  fs::create_directory(dir / "upper/data");
  fs::create_directory(dir / "upper/work");
  const std::string options = "lowerdir=" + (dir / "lower").string() + ",upperdir=" + (dir / "upper/data").string() +
                              ",workdir=" + (dir / "upper/work").string() + ",xino=off";
  if (::mount("overlay", (dir / "merged").c_str(), "overlay", 0, options.c_str()) != 0)
    GTEST_SKIP() << "no overlay file system: " << std::strerror(errno);
  mounts.points.push_back(dir / "merged");
  const fs::path shared = dir / "merged/shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string path = (shared / "agent.sock").string();

  const int holder = bound_socket(path, 0, true);
  UnixSocketResult result;
  {
    const ActAs as(kOther);
    result = Vantrel::Platform::listen_unix_socket(path, 4);
  }
  EXPECT_EQ(result.failed, UnixSocketStep::kInUse) << Vantrel::Platform::error_text(result.error);
  EXPECT_EQ(result.owner, std::optional<std::uint32_t>(0));
  Vantrel::Platform::close_descriptor(result.fd);
  Vantrel::Platform::close_descriptor(holder);
  ::unlink(path.c_str());
}

// What was bound at the path once, still listening though its file was
// moved away, does not hold the dead socket now there: a listing by path
// (/proc/net/unix) would say it does.
TEST(UnixSocketsTest, AListenerWhoseFileMovedAwayDoesNotHoldThePath) {
  VantrelTest::TempDir dir;
  const std::string path = (dir / "agent.sock").string();
  const std::string moved = (dir / "moved.sock").string();
  const int moved_away = bound_socket(path, ::geteuid(), true);
  ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
  bound_socket(path, ::geteuid(), false);
  const UnixSocketResult result = Vantrel::Platform::listen_unix_socket(path, 4);
  EXPECT_EQ(result.failed, UnixSocketStep::kNone) << Vantrel::Platform::error_text(result.error);
  EXPECT_EQ(result.owner, std::optional<std::uint32_t>(::geteuid()));
  Vantrel::Platform::close_descriptor(result.fd);
  Vantrel::Platform::close_descriptor(moved_away);
}

// With the descriptor table full but for the new socket itself and `spare`
// more, a listener of the same account keeps its path, and so does a dead
// socket: the checks that cannot be made for want of descriptors tell
// nothing, what nothing told of is not removed, and the refusal says that
// descriptors were wanting.
TEST(UnixSocketsTest, AListenerKeepsItsPathWhenNoDescriptorIsLeftToCheck) {
  VantrelTest::TempDir dir;
  const std::string path = (dir / "agent.sock").string();
  struct Case {
    bool live;
    int spare;
    UnixSocketStep step;
    int error;
  };
  // The folder's lock takes the first, the kernel's diagnostics the second,
  // the connect (once the diagnostics have let theirs go) the second too.
  const Case cases[] = {{true, 0, UnixSocketStep::kCreate, EMFILE},
                        {true, 1, UnixSocketStep::kCreate, EMFILE},
                        {true, 2, UnixSocketStep::kInUse, EADDRINUSE},
                        {true, 3, UnixSocketStep::kInUse, EADDRINUSE},
                        {false, 1, UnixSocketStep::kCreate, EMFILE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.live ? "listener" : "dead socket") + ", spare " + std::to_string(c.spare));
    const int holder = bound_socket(path, ::geteuid(), c.live);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    UnixSocketResult result;
    {
      rlimit saved{};
      ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
      rlimit lowered = saved;
      lowered.rlim_cur = 128;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
      std::vector<int> taken;
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
      const int full = errno;
      for (int i = 0; i <= c.spare && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
      }
      result = Vantrel::Platform::listen_unix_socket(path, 4);
      for (int fd : taken) ::close(fd);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
      ASSERT_EQ(full, EMFILE);
    }
    EXPECT_EQ(result.failed, c.step) << Vantrel::Platform::error_text(result.error);
    EXPECT_EQ(result.error, c.error) << Vantrel::Platform::error_text(result.error);
    Vantrel::Platform::close_descriptor(result.fd);
    struct stat now {};
    ASSERT_EQ(::lstat(path.c_str(), &now), 0) << "the socket file went";
    EXPECT_TRUE(now.st_dev == before.st_dev && now.st_ino == before.st_ino) << "the path was taken";
    Vantrel::Platform::close_descriptor(holder);
    ::unlink(path.c_str());
    if (HasFailure()) break;
  }
}

// The account's own dead socket whose mode keeps even its owner from
// connecting is still found dead and replaced: its owner may open it up.
TEST(UnixSocketsTest, TheOwnersSocketClosedToItIsStillJudged) {
  const uid_t owner = ::geteuid() == 0 ? kOther : ::geteuid();
  VantrelTest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  const std::string path = (dir / "agent.sock").string();
  bound_socket(path, owner, false);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  UnixSocketResult result;
  {
    const ActAs as(owner);
    result = Vantrel::Platform::listen_unix_socket(path, 4);
  }
  EXPECT_EQ(result.failed, UnixSocketStep::kNone) << Vantrel::Platform::error_text(result.error);
  EXPECT_EQ(result.owner, std::optional<std::uint32_t>(owner));
  Vantrel::Platform::close_descriptor(result.fd);
}

// A free path names nobody; the file made is the one at the path.
TEST(UnixSocketsTest, AFreePathHasNoOwner) {
  VantrelTest::TempDir dir;
  const std::string path = (dir / "agent.sock").string();
  const UnixSocketResult result = Vantrel::Platform::listen_unix_socket(path, 4);
  EXPECT_EQ(result.failed, UnixSocketStep::kNone);
  EXPECT_FALSE(result.owner.has_value());
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(result.file, (Vantrel::Platform::SocketFileIdentity{info.st_dev, info.st_ino}));
  Vantrel::Platform::close_descriptor(result.fd);
}

// What became of the socket file made at the path, and what its maker may
// remove: the file it made, never another that took the path since.
TEST(UnixSocketsTest, TheFileMadeIsToldFromOneThatTookThePath) {
  using State = Vantrel::Platform::SocketFileCheck::State;
  VantrelTest::TempDir dir;
  const std::string path = (dir / "agent.sock").string();
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
    State state;
    bool socket;
  };
  const Case cases[] = {
      {"left alone", [](const std::string&) {}, State::kOwn, true},
      {"removed", [](const std::string& at) { ::unlink(at.c_str()); }, State::kRemoved, true},
      {"replaced by another socket",
       [](const std::string& at) {
         ::unlink(at.c_str());
         bound_socket(at, ::geteuid(), false);
       },
       State::kReplaced, true},
      {"replaced by a file",
       [](const std::string& at) {
         ::unlink(at.c_str());
         std::FILE* file = std::fopen(at.c_str(), "w");
         if (file) std::fclose(file);
       },
       State::kReplaced, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UnixSocketResult made = Vantrel::Platform::listen_unix_socket(path, 4);
    ASSERT_EQ(made.failed, UnixSocketStep::kNone);
    c.change(path);
    const Vantrel::Platform::SocketFileCheck check = Vantrel::Platform::check_socket_file(path, made.file);
    EXPECT_EQ(check.state, c.state);
    if (c.state == State::kReplaced) {
      EXPECT_EQ(check.socket, c.socket);
      EXPECT_EQ(check.owner_name, name_of(::geteuid()));
    }
    struct stat before {};
    const bool there = ::lstat(path.c_str(), &before) == 0;
    EXPECT_EQ(Vantrel::Platform::remove_own_socket_file(path, made.file), c.state == State::kOwn);
    struct stat after {};
    EXPECT_EQ(::lstat(path.c_str(), &after) == 0, there && c.state != State::kOwn) << "the wrong file went";
    Vantrel::Platform::close_descriptor(made.fd);
    ::unlink(path.c_str());
  }
}

}  // namespace
