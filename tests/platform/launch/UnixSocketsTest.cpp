// listen_unix_socket beside sockets of other accounts in a shared sticky
// folder, as /var/tmp is: whether a listener is bound to what lies at the
// path is told by the file itself, not by a connect (another account's
// socket is owner-only) nor by its path; the owner is named either way.
// Acting as another account needs root; skips otherwise.
#include "platform/launch/LaunchJob.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

  struct Case {
    const char* name;
    uid_t holder;
    bool live;
    uid_t starter;
    UnixSocketStep step;
    int error;
  };
  const Case cases[] = {
      {"root's listener; another account starts", 0, true, kOther, UnixSocketStep::kInUse, EADDRINUSE},
      {"root's dead socket; another account starts", 0, false, kOther, UnixSocketStep::kRemove, EPERM},
      {"another account's listener; root starts", kOther, true, 0, UnixSocketStep::kInUse, EADDRINUSE},
      {"another account's dead socket; root starts", kOther, false, 0, UnixSocketStep::kNone, 0},
      {"the account's own dead socket", kOther, false, kOther, UnixSocketStep::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int holder = bound_socket(path, c.holder, c.live);
    UnixSocketResult result;
    {
      const ActAs as(c.starter);
      result = Vantrel::Platform::listen_unix_socket(path, 4);
    }
    EXPECT_EQ(result.failed, c.step);
    EXPECT_EQ(result.error, c.error) << Vantrel::Platform::error_text(result.error);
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
// more, a listener of the same account keeps its path: the checks that
// cannot be made for want of descriptors tell nothing, and what nothing
// told of is not removed.
TEST(UnixSocketsTest, AListenerKeepsItsPathWhenNoDescriptorIsLeftToCheck) {
  VantrelTest::TempDir dir;
  const std::string path = (dir / "agent.sock").string();
  const int listener = bound_socket(path, ::geteuid(), true);
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);
  struct Case {
    int spare;
    UnixSocketStep step;
    int error;
  };
  const Case cases[] = {{0, UnixSocketStep::kCreate, EMFILE},
                        {1, UnixSocketStep::kInUse, EADDRINUSE},
                        {2, UnixSocketStep::kInUse, EADDRINUSE},
                        {3, UnixSocketStep::kInUse, EADDRINUSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE("spare " + std::to_string(c.spare));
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
    ASSERT_EQ(::lstat(path.c_str(), &now), 0) << "the listener's socket file went";
    EXPECT_TRUE(now.st_dev == before.st_dev && now.st_ino == before.st_ino) << "the path was taken";
    if (HasFailure()) break;
  }
  Vantrel::Platform::close_descriptor(listener);
}

// A free path names nobody.
TEST(UnixSocketsTest, AFreePathHasNoOwner) {
  VantrelTest::TempDir dir;
  const UnixSocketResult result = Vantrel::Platform::listen_unix_socket((dir / "agent.sock").string(), 4);
  EXPECT_EQ(result.failed, UnixSocketStep::kNone);
  EXPECT_FALSE(result.owner.has_value());
  Vantrel::Platform::close_descriptor(result.fd);
}

}  // namespace
