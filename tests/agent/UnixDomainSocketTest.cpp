/*
 * Checks the listening socket an agent opens at a path: who may connect, what happens to a file
 * already there, and which error a refusal carries. Constructing a UnixDomainSocket binds and
 * listens, and destroying it removes the file, so the tests control its life by scope. The helpers
 * play the other parties: a client, a crashed earlier run, and a caller who only wants the error
 * text.
 */
#include "agent/UnixDomainSocket.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace {

using Vantrel::Launch::UnixDomainSocket;
namespace fs = std::filesystem;

// Returns a connected descriptor that the caller must close, or -1 if nobody listens at the path.
int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is never written, so the path stays terminated; a
  // longer one would be cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket file that nothing listens on, as a crashed run leaves behind.
void make_stale_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // bind creates the file, and closing the descriptor does not remove it. A later connect finds
  // the file but is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

// Whom the refusals name: the files are ours.
std::string our_name() {
  const passwd* entry = ::getpwuid(::geteuid());
  // An account without a passwd entry, as in some containers, is named by its number.
  return entry ? entry->pw_name : "uid " + std::to_string(::geteuid());
}

std::string error_of(const std::string& path) {
  try {
    // If this succeeds, the socket is closed again at the end of the block and takes its file with
    // it; the result is then empty.
    UnixDomainSocket socket(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(UnixDomainSocketTest, ListensOwnerOnlyAndRemovesItsFileWhenClosed) {
  VantrelTest::TempDir dir;
  const std::string path = (dir / "agent.sock").string();
  {
    UnixDomainSocket socket(path);
    ASSERT_GE(socket.fd, 0);
    struct stat info;
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask drops the file type and keeps the permission and special bits, so a set-user-ID or
    // sticky bit would fail here too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    int client = connect_to(path);
    EXPECT_GE(client, 0);
    int accepted = ::accept(socket.fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(client);
  }
  // A file left behind would refuse the next user of a shared folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(connect_to(path), -1);
}

TEST(UnixDomainSocketTest, StaleSocketOfEarlierRunIsReplaced) {
  VantrelTest::TempDir dir;
  const std::string path = (dir / "agent.sock").string();
  // A plain bind would fail because the path exists, so the constructor has to remove the dead
  // socket first.
  make_stale_socket(path);
  UnixDomainSocket socket(path);
  int client = connect_to(path);
  EXPECT_GE(client, 0);
  ::close(client);
}

TEST(UnixDomainSocketTest, LeavesAloneWhatItMustNotRemove) {
  VantrelTest::TempDir dir;
  const std::string live = (dir / "live.sock").string();
  UnixDomainSocket running(live);

  const std::string file = dir.write("file", "keep me").string();
  const std::string folder = (dir / "folder").string();
  fs::create_directory(folder);
  const std::string target = (dir / "target.sock").string();
  // The link's target could be replaced if named directly, so the refusal below shows that the
  // link itself is examined and not followed.
  make_stale_socket(target);
  const std::string link = (dir / "link.sock").string();
  fs::create_symlink(target, link);

  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"another agent listens", live, "An agent of " + our_name() + " already listens on " + live},
      {"regular file", file,
       "Cannot replace " + file + ": it is not a UNIX domain socket (it belongs to " + our_name() + ")"},
      {"folder", folder,
       "Cannot replace " + folder + ": it is not a UNIX domain socket (it belongs to " + our_name() + ")"},
      {"symbolic link to a socket", link,
       "Cannot replace " + link + ": it is not a UNIX domain socket (it belongs to " + our_name() + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.path), c.error);
    // symlink_status does not follow links, so for the last row this checks the link and not its
    // target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.path)));
  }
  EXPECT_EQ(VantrelTest::TempDir::read(file), "keep me");
  EXPECT_TRUE(fs::is_symlink(link));
  int client = connect_to(live);  // the running agent still answers
  EXPECT_GE(client, 0);
  ::close(client);
}

TEST(UnixDomainSocketTest, PathLengthLimitAndBindError) {
  VantrelTest::TempDir dir;
  std::string base = dir.path().string() + "/";
  // Keeps the unsigned subtractions below from wrapping around to a huge length.
  ASSERT_LT(base.size(), 100u);
  // Padded to an exact length: a base of 20 characters gets 83 more. 103 is the longest path
  // accepted, and 104 is refused before any file is made.
  const std::string path103 = base + std::string(103 - base.size(), 'a');
  const std::string path104 = base + std::string(104 - base.size(), 'b');
  ASSERT_EQ(path103.size(), 103u);
  {
    UnixDomainSocket socket(path103);
    EXPECT_GE(socket.fd, 0);
  }
  EXPECT_EQ(error_of(path104), "UNIX domain socket path too long: " + path104);
  EXPECT_FALSE(fs::exists(path104));

  // The name is short enough, but its folder does not exist, so the error comes from bind and
  // carries the system's text.
  const std::string missing = (dir / "no-such-folder" / "s").string();
  EXPECT_EQ(error_of(missing),
            "Cannot bind the UNIX domain socket at " + missing + ": ERROR: No such file or directory");
}

}  // namespace
