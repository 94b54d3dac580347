// The real helper program on a real socket, acting on a tmpfs work tree in a
// private mount namespace. Canary files outside the allowed folder (and
// inside a foreign mount) must survive every request. Test users and their
// group are added to the user database in a private view of /etc, which
// programs that change the machine's users (replacing /etc/passwd by rename)
// do not disturb. Needs root and a mount namespace of its own; skips with the
// reason otherwise.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <shadow.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "keldrin/HelperClient.h"
#include "keldrin/HelperProtocol.h"
#include "tests/keldrin/ChurningMember.h"
#include "tests/keldrin/NeverReadingClient.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Vantrel::Keldrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test users: all in the helper's group.
constexpr uid_t kMember = 4242;          // home: /etc
constexpr gid_t kMembers = 4243;         // the helper's group
constexpr uid_t kHomeOwner = 4244;       // home: a folder of its own
constexpr uid_t kRootOwnedHome = 4245;   // home: a folder root owns
constexpr const char* kMembersGroup = "keldrin-test-members";

struct Sandbox {
  // The machine's /etc as the test plays it (a view whose passwd and group are
  // copies and whose password lock file is its own, so that changing the
  // machine's users never touches, nor locks, the real files), seen in the
  // mount namespace `machine_mounts`; below it, in this program's own, /etc
  // with the test's own passwd and group.
  std::unique_ptr<VantrelTest::PrivateMounts> machine_etc;
  std::unique_ptr<VantrelTest::PrivateMounts> etc;
  int machine_mounts = -1;
  VantrelTest::TempDir base;
  std::unique_ptr<VantrelTest::SpawnedProcess> helper;
  fs::path work() const { return base.path() / "work"; }
  fs::path own_home() const { return work() / "home-own"; }
  fs::path root_owned_home() const { return work() / "home-root-owned"; }
  fs::path root() const { return work() / "root"; }
  fs::path outside() const { return work() / "outside"; }
  fs::path mount_point() const { return root() / "holder" / "mnt"; }
  fs::path bin() const { return work() / "bin"; }
  std::string socket() const { return (base.path() / "Keldrin").string(); }
};

Sandbox* sandbox = nullptr;
std::string skip_reason;
int case_number = 0;

void write_file(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

std::string read_file(const fs::path& path) { return VantrelTest::TempDir::read(path); }

struct stat lstat_of(const fs::path& path) {
  struct stat info{};
  ::lstat(path.c_str(), &info);
  return info;
}

// `text` with `extra` lines added.
std::string extended(std::string text, const std::string& extra) {
  if (!text.empty() && text.back() != '\n') text += "\n";
  return text + extra;
}

// The effective ids of another user for its scope; the helper records the
// peer's ids when it connects.
class ActAs {
 public:
  ActAs(uid_t uid, gid_t gid) : ok_(::setegid(gid) == 0 && ::seteuid(uid) == 0) {}
  ~ActAs() {
    if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
  }
  ActAs(const ActAs&) = delete;
  ActAs& operator=(const ActAs&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Starts keldrin on `socket` with `config`; null when it does not come up.
// REQUIRES: the configuration names the members' group.
std::unique_ptr<VantrelTest::SpawnedProcess> start_keldrin(const std::string& socket, const fs::path& config) {
  auto helper = std::make_unique<VantrelTest::SpawnedProcess>(
      std::vector<std::string>{std::getenv("KELDRIN"), "--socket", socket, "--config", config.string()},
      VantrelTest::SpawnedProcess::Options().stopped_by(SIGTERM));
  if (!helper->started()) {
    ADD_FAILURE() << "keldrin did not start: " << helper->start_error();
    return nullptr;
  }
  // The socket takes its group and mode once it listens; the group's members
  // can connect only then. (No test connection: it would hold a place until
  // the helper saw it go.)
  if (!VantrelTest::wait_until([&] {
        struct stat info{};
        return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && (info.st_mode & 0777) == 0660 &&
               info.st_gid == kMembers;
      }, 30s)) {
    ADD_FAILURE() << "keldrin did not listen within 30 s; it "
                  << (helper->wait(0ms) ? "ended with status " + std::to_string(*helper->wait(0ms)) : "still runs");
    return nullptr;
  }
  return helper;
}

class KeldrinSocketTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_reason = "needs root: the helper changes owners and mounts a work tree";
      return;
    }
    sandbox = new Sandbox;
    const std::string passwd = read_file("/etc/passwd");
    const std::string group = read_file("/etc/group");
    // Nor is the lock file of the user tools shown: the view's is made afresh.
    auto users_hidden = [](const std::string& name) {
      return name == "passwd" || name == "group" || name == ".pwd.lock";
    };
    sandbox->machine_etc = std::make_unique<VantrelTest::PrivateMounts>(
        std::vector<std::string>{}, std::vector<std::string>{"/etc"}, users_hidden);
    if (!sandbox->machine_etc->mounted()) {
      skip_reason = "no private view of /etc to play the machine's: " + sandbox->machine_etc->why();
      return;
    }
    write_file("/etc/passwd", passwd);
    write_file("/etc/group", group);
    sandbox->machine_mounts = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skip_reason = std::string("no mount namespace of the test's own below the machine's: ") + std::strerror(errno);
      return;
    }
    sandbox->etc = std::make_unique<VantrelTest::PrivateMounts>(
        std::vector<std::string>{}, std::vector<std::string>{"/etc"}, users_hidden);
    if (!sandbox->etc->mounted()) {
      skip_reason = "no private view of /etc for the test users: " + sandbox->etc->why();
      return;
    }
    ::chmod(sandbox->base.path().c_str(), 0755);
    fs::create_directories(sandbox->work());
    if (::mount("tmpfs", sandbox->work().c_str(), "tmpfs", 0, "mode=0755") != 0) {
      skip_reason = std::string("cannot mount tmpfs: ") + std::strerror(errno);
      return;
    }
    fs::create_directories(sandbox->mount_point());
    if (::mount("tmpfs", sandbox->mount_point().c_str(), "tmpfs", 0, "mode=0755") != 0) {
      skip_reason = std::string("cannot mount the foreign tmpfs: ") + std::strerror(errno);
      return;
    }
    write_file(sandbox->mount_point() / "canary.txt", "mounted canary");
    fs::create_directories(sandbox->own_home());
    ::chown(sandbox->own_home().c_str(), kHomeOwner, kMembers);
    fs::create_directories(sandbox->root_owned_home());
    const std::string shell = ":/usr/sbin/nologin\n";
    const std::string members = std::to_string(kMembers);
    write_file("/etc/passwd",
               extended(passwd, "keldrin-member:x:" + std::to_string(kMember) + ":" + members + "::/etc" + shell +
                                    "keldrin-home:x:" + std::to_string(kHomeOwner) + ":" + members + "::" +
                                    sandbox->own_home().string() + shell + "keldrin-roothome:x:" +
                                    std::to_string(kRootOwnedHome) + ":" + members + "::" +
                                    sandbox->root_owned_home().string() + shell));
    write_file("/etc/group", extended(group, std::string(kMembersGroup) + ":x:" + members + ":\n"));
    if (!::getpwuid(kMember) || !::getgrgid(kMembers)) {
      skip_reason = "the test users are not seen in the private /etc";
      return;
    }
    write_file(sandbox->outside() / "canary.txt", "canary");
    write_file(sandbox->outside() / "notes.pdf", "a user's notes");
    write_file(sandbox->outside() / "dir" / "keep.txt", "keep");

    const char* fake = std::getenv("KELDRIN_FAKE_INSTALLER");
    const char* keldrin = std::getenv("KELDRIN");
    if (!fake || !keldrin) {
      skip_reason = "KELDRIN and KELDRIN_FAKE_INSTALLER are not set (run through ctest)";
      return;
    }
    fs::create_directories(sandbox->bin());
    fs::create_symlink(fake, sandbox->bin() / "installer");
    fs::create_symlink(fake, sandbox->bin() / "pkgutil");
    fs::path config = sandbox->base.path() / "keldrin.conf";
    write_file(config,
               "installer = " + (sandbox->bin() / "installer").string() + "\n" +
                   "installer_style = installer\n"
                   "pkgutil = " + (sandbox->bin() / "pkgutil").string() + "\n" +
                   "allowed_root = " + sandbox->root().string() + "\n" +
                   "group = " + kMembersGroup + "\n" +
                   "child_time_limit_seconds = 5\n");

    ::umask(022);
    sandbox->helper = start_keldrin(sandbox->socket(), config);
    if (!sandbox->helper) skip_reason = "keldrin did not start or did not open its socket";
  }

  static void TearDownTestSuite() {
    if (!sandbox) return;
    if (sandbox->helper) {
      sandbox->helper->signal(SIGTERM);
      EXPECT_EQ(sandbox->helper->wait(30s), 0) << "keldrin ends cleanly on SIGTERM";
    }
    ::umount2(sandbox->mount_point().c_str(), MNT_DETACH);
    ::umount2(sandbox->work().c_str(), MNT_DETACH);
    if (sandbox->machine_mounts >= 0) ::close(sandbox->machine_mounts);
    delete sandbox;
    sandbox = nullptr;
  }

 protected:
  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    dir_ = sandbox->root() / ("case" + std::to_string(++case_number));
    fs::create_directories(dir_);
  }

  void TearDown() override {
    if (!skip_reason.empty()) return;
    // Nothing outside the allowed folder, nor inside the foreign mount, changed.
    EXPECT_EQ(read_file(sandbox->outside() / "canary.txt"), "canary");
    EXPECT_EQ(lstat_of(sandbox->outside() / "canary.txt").st_mode & 07777, 0644u);
    EXPECT_EQ(lstat_of(sandbox->outside() / "canary.txt").st_uid, 0u);
    EXPECT_EQ(read_file(sandbox->outside() / "notes.pdf"), "a user's notes");
    EXPECT_EQ(read_file(sandbox->outside() / "dir" / "keep.txt"), "keep");
    EXPECT_EQ(read_file(sandbox->mount_point() / "canary.txt"), "mounted canary");
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox->outside()), fs::directory_iterator()), 3);
  }

  static std::unique_ptr<HelperClient> connect() {
    auto client = HelperClient::connect(sandbox->socket());
    EXPECT_TRUE(client);
    return client;
  }

  // One request on a connection of its own; the reply's code.
  static std::int64_t code_of(const HelperDictionary& request) {
    auto client = connect();
    if (!client) return 999;
    auto reply = client->call(request, 60s);
    EXPECT_TRUE(reply);
    if (!reply) return 999;
    EXPECT_EQ(reply->count(kVantrelHelperToolErrorCode), 1u);
    return get_int64(*reply, kVantrelHelperToolErrorCode).value_or(999);
  }

  // The same, asked by another user of the helper's group.
  static std::int64_t code_as(uid_t uid, const HelperDictionary& request,
                              const std::string& socket = sandbox->socket()) {
    std::unique_ptr<HelperClient> client;
    {
      ActAs as(uid, kMembers);
      EXPECT_TRUE(as.ok());
      client = HelperClient::connect(socket);
    }
    EXPECT_TRUE(client);
    if (!client) return 999;
    auto reply = client->call(request, 60s);
    EXPECT_TRUE(reply);
    return reply ? get_int64(*reply, kVantrelHelperToolErrorCode).value_or(999) : 999;
  }

  static std::optional<double> progress_of(HelperClient& client, const std::string& id) {
    auto reply = client.call({{kVantrelHelperToolRequest, std::string(kVantrelHelperToolGetPercentCompleted)},
                              {kVantrelHelperToolProgressGUID, id}},
                             30s);
    EXPECT_TRUE(reply);
    if (!reply) return std::nullopt;
    EXPECT_EQ(get_int64(*reply, kVantrelHelperToolErrorCode), 0);
    return get_double(*reply, kVantrelHelperToolPercentCompleted);
  }

  static std::int64_t reply_code_for(HelperClient& client, std::uint64_t id) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = client.receive(1s);
      if (message && message->request_id == id) {
        return get_int64(message->values, kVantrelHelperToolErrorCode).value_or(999);
      }
      if (client.closed()) break;
    }
    ADD_FAILURE() << "no reply for request " << id;
    return 999;
  }

  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  static std::string outside(const std::string& name) { return (sandbox->outside() / name).string(); }

  // Another member and root each get a harmless MkDir answered on `socket`.
  void expect_others_served(const std::string& socket = sandbox->socket()) const;

  // A second helper on the socket `name` beside the shared one, with the
  // sandbox's installer, root and group and `settings` (lines of the config).
  std::unique_ptr<VantrelTest::SpawnedProcess> start_own_helper(const std::string& name, const std::string& settings,
                                                                std::string* socket) {
    const fs::path config = dir_ / (name + ".conf");
    write_file(config, "installer = " + (sandbox->bin() / "installer").string() + "\ninstaller_style = installer\n" +
                           "allowed_root = " + sandbox->root().string() + "\ngroup = " + kMembersGroup + "\n" + settings);
    *socket = (sandbox->base.path() / name).string();
    return start_keldrin(*socket, config);
  }

  fs::path dir_;
};

HelperDictionary request(const char* name, HelperDictionary more) {
  more[kVantrelHelperToolRequest] = std::string(name);
  return more;
}

void KeldrinSocketTest::expect_others_served(const std::string& socket) const {
  for (const auto& [name, uid] : {std::pair<const char*, uid_t>{"another member", kHomeOwner}, {"root", 0}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(code_as(uid, request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, at(name)}}), socket), 0);
  }
}

TEST_F(KeldrinSocketTest, FileOperationsStayInsideTheAllowedFolder) {
  write_file(dir_ / "file.txt", "data");
  write_file(dir_ / "full" / "inner.txt", "inner");
  write_file(dir_ / "tree" / "a" / "b.txt", "b");
  fs::create_directories(dir_ / "existing");
  fs::create_directory_symlink(sandbox->outside(), dir_ / "link-out");
  fs::create_directory_symlink("existing", dir_ / "link-in");
  fs::create_directory_symlink(sandbox->outside() / "dir", dir_ / "tree" / "escape");
  for (const char* link : {"link-delete", "link-copy", "link-chmod", "link-chown"}) {
    fs::create_symlink(sandbox->outside() / "canary.txt", dir_ / link);
  }
  const std::string root = sandbox->root().string();
  using S = std::string;
  using I = std::int64_t;
  struct Case {
    const char* name;
    HelperDictionary request;
    std::int64_t code;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"mkdir with set-id bits",
       request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, at("new")}, {kVantrelHelperToolFileMode, I{04755 + 65536}}}),
       0, [&] { EXPECT_EQ(lstat_of(dir_ / "new").st_mode & 07777, 0755u); }},
      {"mkdir of an existing folder", request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, at("existing")}}), -1, {}},
      {"mkdir outside", request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, outside("new")}}), -1, {}},
      {"mkdir through ..",
       request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, at("../../outside/new")}}), -1, {}},
      {"mkdir through a link in the middle",
       request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, at("link-out/new")}}), -1, {}},
      {"mkdir through a link that stays inside",
       request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, at("link-in/new")}}), -1,
       [&] { EXPECT_FALSE(fs::exists(dir_ / "existing" / "new")); }},
      {"mkdir of the allowed folder itself", request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, root}}), -1, {}},
      {"mkdir of a relative path", request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, S("case/x")}}), -1, {}},
      {"copy with its times and mode",
       request(kVantrelHelperToolCopyFile,
               {{kVantrelHelperToolSrcPath, at("file.txt")}, {kVantrelHelperToolDstPath, at("copy.txt")},
                {kVantrelHelperToolCopyFileFlags, I{(1 << 1) | (1 << 3)}}}),
       0, [&] { EXPECT_EQ(read_file(dir_ / "copy.txt"), "data"); }},
      {"copy onto an existing entry",
       request(kVantrelHelperToolCopyFile, {{kVantrelHelperToolSrcPath, at("file.txt")}, {kVantrelHelperToolDstPath, at("copy.txt")}}),
       -1, {}},
      {"copy onto a final link",
       request(kVantrelHelperToolCopyFile, {{kVantrelHelperToolSrcPath, at("file.txt")}, {kVantrelHelperToolDstPath, at("link-copy")}}),
       -1, {}},
      {"copy from a final link",
       request(kVantrelHelperToolCopyFile, {{kVantrelHelperToolSrcPath, at("link-copy")}, {kVantrelHelperToolDstPath, at("stolen")}}),
       -1, [&] { EXPECT_FALSE(fs::exists(dir_ / "stolen")); }},
      {"copy from outside",
       request(kVantrelHelperToolCopyFile, {{kVantrelHelperToolSrcPath, outside("canary.txt")}, {kVantrelHelperToolDstPath, at("stolen")}}),
       -1, [&] { EXPECT_FALSE(fs::exists(dir_ / "stolen")); }},
      {"copy to outside",
       request(kVantrelHelperToolCopyFile, {{kVantrelHelperToolSrcPath, at("file.txt")}, {kVantrelHelperToolDstPath, outside("planted")}}),
       -1, {}},
      {"delete of a full folder without recursion",
       request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, at("full")}}), -1,
       [&] { EXPECT_TRUE(fs::exists(dir_ / "full" / "inner.txt")); }},
      {"delete of a final link removes the link",
       request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, at("link-delete")}}), 0,
       [&] { EXPECT_FALSE(fs::is_symlink(dir_ / "link-delete")); }},
      {"recursive delete of a tree holding a link out",
       request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, at("tree")}, {kVantrelHelperToolDeleteRecursive, true}}),
       0, [&] { EXPECT_FALSE(fs::exists(dir_ / "tree")); }},
      {"recursive delete of a missing path",
       request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, at("missing")}, {kVantrelHelperToolDeleteRecursive, true}}),
       -1, {}},
      {"recursive delete of /",
       request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, S("/")}, {kVantrelHelperToolDeleteRecursive, true}}), -1, {}},
      {"recursive delete of the allowed folder",
       request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, root + "/"}, {kVantrelHelperToolDeleteRecursive, true}}),
       -1, [&] { EXPECT_TRUE(fs::exists(dir_ / "file.txt")); }},
      {"recursive delete of a foreign mount",
       request(kVantrelHelperToolDeleteFile,
               {{kVantrelHelperToolSrcPath, sandbox->mount_point().string()}, {kVantrelHelperToolDeleteRecursive, true}}),
       -1, {}},
      {"recursive delete of a tree holding a mount",
       request(kVantrelHelperToolDeleteFile,
               {{kVantrelHelperToolSrcPath, (sandbox->root() / "holder").string()}, {kVantrelHelperToolDeleteRecursive, true}}),
       -1, {}},
      {"chmod drops set-id and sticky bits",
       request(kVantrelHelperToolChmod, {{kVantrelHelperToolSrcPath, at("file.txt")}, {kVantrelHelperToolFileMode, I{07777}}}), 0,
       [&] { EXPECT_EQ(lstat_of(dir_ / "file.txt").st_mode & 07777, 0777u); }},
      {"chmod of a final link",
       request(kVantrelHelperToolChmod, {{kVantrelHelperToolSrcPath, at("link-chmod")}, {kVantrelHelperToolFileMode, I{0777}}}), -1, {}},
      {"chown",
       request(kVantrelHelperToolChown,
               {{kVantrelHelperToolSrcPath, at("file.txt")}, {kVantrelHelperToolUserID, I{65534}}, {kVantrelHelperToolGroupID, I{-1}}}),
       0, [&] {
         EXPECT_EQ(lstat_of(dir_ / "file.txt").st_uid, 65534u);
         EXPECT_EQ(lstat_of(dir_ / "file.txt").st_gid, 0u);
       }},
      {"chown of a final link",
       request(kVantrelHelperToolChown,
               {{kVantrelHelperToolSrcPath, at("link-chown")}, {kVantrelHelperToolUserID, I{65534}}, {kVantrelHelperToolGroupID, I{65534}}}),
       -1, [&] { EXPECT_EQ(lstat_of(dir_ / "link-chown").st_uid, 0u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(c.request), c.code);
    if (c.check) c.check();
  }
}

TEST_F(KeldrinSocketTest, UninstallRemovesOnlyListedKindsBelowTheAllowedFolder) {
  write_file(dir_ / "Foo.app" / "Contents" / "MacOS" / "foo", "bin");
  write_file(dir_ / "Bar.VST3" / "x", "x");
  write_file(dir_ / "plain.app", "a file named like a bundle");
  write_file(dir_ / "folder.pdf" / "x", "a folder named like a file");
  write_file(dir_ / "manual.pdf", "manual");
  fs::create_symlink(sandbox->outside() / "canary.txt", dir_ / "link.pdf");
  fs::create_directory_symlink(sandbox->outside() / "dir", dir_ / "linked.app");
  struct Case {
    std::string path;
    std::int64_t code;
    const char* gone;  // entry that must be gone after a 0; nullptr when nothing goes
  };
  const Case cases[] = {
      {at("Foo.app/"), 0, "Foo.app"},
      {at("Bar.VST3"), 0, "Bar.VST3"},
      {at("plain.app"), -2, nullptr},
      {at("folder.pdf"), -2, nullptr},
      {at("manual.pdf"), 0, "manual.pdf"},
      {at("link.pdf"), 0, "link.pdf"},
      {at("linked.app"), -2, nullptr},
      {at("none.pdf"), -2, nullptr},
      {at("../../outside/notes.pdf"), -2, nullptr},
      {at("Foo2.app//"), -2, nullptr},
      {"relative/Thing.app", -2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(code_of(request(kVantrelHelperToolUninstall, {{kVantrelHelperToolPackagePath, c.path}})), c.code);
    if (c.gone) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / c.gone)));
    }
  }
  EXPECT_TRUE(fs::exists(dir_ / "plain.app"));
  EXPECT_TRUE(fs::exists(dir_ / "folder.pdf" / "x"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "linked.app"));
}

// The lines a fake program recorded, without the "key=" prefix, for one key.
std::vector<std::string> recorded(const fs::path& script, const std::string& key) {
  std::ifstream in(script.string() + ".record");
  std::vector<std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

TEST_F(KeldrinSocketTest, InstallerReportsProgressWhileItRunsAndSeesTheCaller) {
  fs::path package = dir_ / "My \"Plug\" 1.pkg";
  write_file(package, "print installer:%12\nwait " + at("go") + "\nprint installer:%97.75\nwait " + at("go2") + "\nexit 3\n");
  const std::string id = "progress-" + dir_.filename().string();
  auto client = connect();
  ASSERT_TRUE(client);
  auto install = client->send(request(kVantrelHelperToolInstaller,
                                      {{kVantrelHelperToolPkgPath, package.string()}, {kVantrelHelperToolProgressGUID, id}}));
  ASSERT_TRUE(install);
  // Asked on the same connection while the install runs, answered at once.
  EXPECT_TRUE(VantrelTest::wait_until([&] { return progress_of(*client, id) == static_cast<double>(12.0f / 100.0f); }, 30s));
  write_file(dir_ / "go", "");
  EXPECT_TRUE(VantrelTest::wait_until([&] { return progress_of(*client, id) == static_cast<double>(97.75f / 100.0f); }, 30s));
  write_file(dir_ / "go2", "");
  EXPECT_EQ(reply_code_for(*client, *install), 3 << 8);
  EXPECT_TRUE(VantrelTest::wait_until([&] { return !progress_of(*client, id); }, 30s));

  EXPECT_EQ(recorded(package, "program"), std::vector<std::string>{(sandbox->bin() / "installer").string()});
  EXPECT_EQ(recorded(package, "arg"), (std::vector<std::string>{"-verboseR", "-pkg", package.string(), "-target", "/"}));
  EXPECT_EQ(recorded(package, "env"), (std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "USER=root",
                                                                "LOGNAME=root", "HOME=/root", "LANG=C.UTF-8"}));
}

TEST_F(KeldrinSocketTest, TwoInstallsWithOneProgressIdKeepItUntilBothEnd) {
  fs::path first = dir_ / "first.pkg";
  fs::path second = dir_ / "second.pkg";
  write_file(first, "print installer:%10\nwait " + at("go-first") + "\nexit 0\n");
  write_file(second, "wait " + at("start-second") + "\nprint installer:%20\nwait " + at("go-second") + "\nexit 0\n");
  const std::string id = "shared-" + dir_.filename().string();
  auto client = connect();
  ASSERT_TRUE(client);
  auto install = [&](const fs::path& package) {
    return *client->send(request(kVantrelHelperToolInstaller,
                                 {{kVantrelHelperToolPkgPath, package.string()}, {kVantrelHelperToolProgressGUID, id}}));
  };
  const double ten = static_cast<double>(10.0f / 100.0f);
  const double twenty = static_cast<double>(20.0f / 100.0f);
  // One after the other: a run that starts sets the shared fraction to 0, so
  // the second starts only once the first has reported, and shows when it has.
  auto first_id = install(first);
  EXPECT_TRUE(VantrelTest::wait_until([&] { return progress_of(*client, id) == ten; }, 30s));
  auto second_id = install(second);
  EXPECT_TRUE(VantrelTest::wait_until([&] { return progress_of(*client, id) == 0.0; }, 30s));
  write_file(dir_ / "start-second", "");
  EXPECT_TRUE(VantrelTest::wait_until([&] { return progress_of(*client, id) == twenty; }, 30s));
  write_file(dir_ / "go-first", "");
  EXPECT_EQ(reply_code_for(*client, first_id), 0);
  // The first install ended; the second still runs and keeps its fraction.
  EXPECT_EQ(progress_of(*client, id), twenty);
  write_file(dir_ / "go-second", "");
  EXPECT_EQ(reply_code_for(*client, second_id), 0);
  EXPECT_TRUE(VantrelTest::wait_until([&] { return !progress_of(*client, id); }, 30s));
}

TEST_F(KeldrinSocketTest, ChildThatHangsIsKilledWithItsGroupAtTheLimit) {
  fs::path package = dir_ / "hang.pkg";
  write_file(package, "hang\n");
  EXPECT_EQ(code_of(request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, package.string()}})), -1);
  auto grandchildren = recorded(package, "grandchild");
  ASSERT_EQ(grandchildren.size(), 1u);
  // Gone, or a zombie waiting for a parent that never reaps it here.
  fs::path stat_file = "/proc/" + grandchildren[0] + "/stat";
  EXPECT_TRUE(VantrelTest::wait_until([&] {
    std::string text = read_file(stat_file);
    auto paren = text.rfind(')');
    return text.empty() || (paren != std::string::npos && text.substr(paren + 2, 1) == "Z");
  }, 30s));
}

TEST_F(KeldrinSocketTest, ReceiptVendorAndUninstallerCommandsRunAsGiven) {
  fs::path pkgutil_script = sandbox->bin() / "pkgutil.script";
  write_file(pkgutil_script, "exit 0\n");
  fs::remove(pkgutil_script.string() + ".record");
  EXPECT_EQ(code_of(request(kVantrelHelperToolForgetPkg, {{kVantrelHelperToolPkgID, std::string("com.vendor.plug-in_2")}})), 0);
  EXPECT_EQ(code_of(request(kVantrelHelperToolForgetPkg, {{kVantrelHelperToolPkgID, std::string("--volume=/")}})), -1);
  EXPECT_EQ(recorded(pkgutil_script, "arg"), (std::vector<std::string>{"--forget", "com.vendor.plug-in_2"}));

  fs::path vendor = dir_ / "Vendor Installer.app";
  fs::create_directories(vendor / "Contents" / "MacOS");
  fs::create_symlink(std::getenv("KELDRIN_FAKE_INSTALLER"), vendor / "Contents" / "MacOS" / "osx-x86_64");
  fs::path vendor_script = vendor / "Contents" / "MacOS" / "osx-x86_64.script";
  write_file(vendor_script, "print working\nexit 2\n");
  EXPECT_EQ(code_of(request(kVantrelHelperToolBitRockInstaller, {{kVantrelHelperToolBitRockInstallerPath, vendor.string()}})),
            2 << 8);
  EXPECT_EQ(recorded(vendor_script, "arg"), (std::vector<std::string>{"--mode", "unattended"}));
  EXPECT_EQ(recorded(vendor_script, "env")[1], "USER=root");

  fs::path uninstaller = dir_ / "uninstall.pkg";
  write_file(uninstaller, "exit 0\n");
  EXPECT_EQ(code_of(request(kVantrelHelperToolExecuteUninstaller, {{kVantrelHelperToolUninstallerPath, uninstaller.string()}})),
            -2);
  EXPECT_EQ(recorded(uninstaller, "arg").size(), 5u);
}

TEST_F(KeldrinSocketTest, LinkedFilesChangeOnlyForTheirOwner) {
  // A second name, inside the allowed folder, for a root file outside it.
  fs::create_hard_link(sandbox->outside() / "canary.txt", dir_ / "linked");
  write_file(dir_ / "mine", "mine");
  ASSERT_EQ(::chown((dir_ / "mine").c_str(), kMember, kMembers), 0);
  fs::create_hard_link(dir_ / "mine", dir_ / "mine-too");
  write_file(dir_ / "single", "one link");
  write_file(dir_ / "root-linked", "root's");
  fs::create_hard_link(dir_ / "root-linked", dir_ / "root-linked-too");
  using I = std::int64_t;
  const auto mode = [&](const char* name, I bits) {
    return request(kVantrelHelperToolChmod, {{kVantrelHelperToolSrcPath, at(name)}, {kVantrelHelperToolFileMode, bits}});
  };
  struct Case {
    const char* name;
    uid_t uid;
    HelperDictionary request;
    std::int64_t code;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"chmod of a linked root file", kMember, mode("linked", 0666), -1, {}},
      {"chown of a linked root file", kMember,
       request(kVantrelHelperToolChown,
               {{kVantrelHelperToolSrcPath, at("linked")}, {kVantrelHelperToolUserID, I{kMember}},
                {kVantrelHelperToolGroupID, I{kMembers}}}),
       -1, {}},
      {"delete of a linked root file", kMember, request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, at("linked")}}),
       -1, [&] { EXPECT_TRUE(fs::exists(dir_ / "linked")); }},
      {"recursive delete of a linked root file", kMember,
       request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, at("linked")}, {kVantrelHelperToolDeleteRecursive, true}}),
       -1, [&] { EXPECT_TRUE(fs::exists(dir_ / "linked")); }},
      {"chmod of a linked file of the caller's", kMember, mode("mine", 0600), 0,
       [&] { EXPECT_EQ(lstat_of(dir_ / "mine-too").st_mode & 07777, 0600u); }},
      {"delete of a linked file of the caller's", kMember,
       request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, at("mine-too")}}), 0,
       [&] { EXPECT_FALSE(fs::exists(dir_ / "mine-too")); }},
      {"chmod of a root file with one link", kMember, mode("single", 0640), 0,
       [&] { EXPECT_EQ(lstat_of(dir_ / "single").st_mode & 07777, 0640u); }},
      {"chmod by root of a linked root file", 0, mode("root-linked", 0600), 0,
       [&] { EXPECT_EQ(lstat_of(dir_ / "root-linked-too").st_mode & 07777, 0600u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.uid == 0 ? code_of(c.request) : code_as(c.uid, c.request), c.code);
    if (c.check) c.check();
    EXPECT_EQ(lstat_of(sandbox->outside() / "canary.txt").st_mode & 07777, 0644u);
    EXPECT_EQ(lstat_of(sandbox->outside() / "canary.txt").st_uid, 0u);
  }
}

// A regular file directly in /etc, on /etc's own file system, with one link:
// asked to keep its mode, so that nothing changes whatever the answer.
std::optional<fs::path> file_in_etc() {
  struct stat etc = lstat_of("/etc");
  for (const auto& entry : fs::directory_iterator("/etc")) {
    struct stat info = lstat_of(entry.path());
    if (S_ISREG(info.st_mode) && info.st_dev == etc.st_dev && info.st_nlink == 1 && info.st_uid == 0) return entry.path();
  }
  return std::nullopt;
}

TEST_F(KeldrinSocketTest, HomeIsAnAllowedFolderOnlyWhenTheCallerOwnsIt) {
  auto in_etc = file_in_etc();
  ASSERT_TRUE(in_etc) << "no plain file in /etc";
  const auto etc_mode = static_cast<std::int64_t>(lstat_of(*in_etc).st_mode & 07777);
  const auto mkdir = [](const fs::path& path) {
    return request(kVantrelHelperToolMkDir,
                   {{kVantrelHelperToolSrcPath, path.string()}, {kVantrelHelperToolFileMode, std::int64_t{0755}}});
  };
  struct Case {
    const char* name;
    uid_t uid;
    HelperDictionary request;
    std::int64_t code;
  };
  const Case cases[] = {
      {"a home that is a system folder", kMember,
       request(kVantrelHelperToolChmod, {{kVantrelHelperToolSrcPath, in_etc->string()}, {kVantrelHelperToolFileMode, etc_mode}}),
       -1},
      {"a home of the caller's own", kHomeOwner, mkdir(sandbox->own_home() / ("made" + std::to_string(case_number))), 0},
      {"a home root owns", kRootOwnedHome, mkdir(sandbox->root_owned_home() / "made"), -1},
      {"outside the caller's home", kHomeOwner, mkdir(sandbox->work() / "made"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_as(c.uid, c.request), c.code);
  }
  EXPECT_FALSE(fs::exists(sandbox->root_owned_home() / "made"));
  EXPECT_FALSE(fs::exists(sandbox->work() / "made"));
}

// True when the helper closes the client's connection within 30 s (without a
// reply to anything sent).
bool closed_by_helper(HelperClient& client) {
  return VantrelTest::wait_until([&] { return !client.receive(100ms) && client.closed(); }, 30s);
}

// A connection of `uid` (of the members' group) that got its reply, or nullptr
// when the helper refused it.
std::unique_ptr<HelperClient> admitted(const std::string& socket, uid_t uid) {
  std::unique_ptr<HelperClient> client;
  {
    ActAs as(uid, uid == 0 ? 0 : kMembers);
    if (!as.ok()) return nullptr;
    client = HelperClient::connect(socket);
  }
  if (!client) return nullptr;
  auto reply = client->call(request(kVantrelHelperToolGetPercentCompleted, {{kVantrelHelperToolProgressGUID, std::string()}}), 30s);
  return reply ? std::move(client) : nullptr;
}

TEST_F(KeldrinSocketTest, ConnectionPlacesAreSharedKeptForRootAndFreedWhenIdle) {
  // A helper of its own with few places: 6 in all, 2 of them for root, 2 per
  // other user; 2 s without anything sent or running closes a connection.
  std::string socket;
  auto helper = start_own_helper("KeldrinPlaces",
                                 "max_connections = 6\nmax_connections_per_user = 2\nconnections_kept_for_root = 2\n"
                                 "idle_timeout_seconds = 2\nchild_time_limit_seconds = 120\nworkers = 8\n",
                                 &socket);
  ASSERT_TRUE(helper) << "the second keldrin did not start";

  // Every admitted connection keeps an install running until a file appears,
  // so that none of them is idle while the places are counted.
  fs::path package = dir_ / "held.pkg";
  write_file(package, "wait " + at("release") + "\nexit 0\n");
  fs::path late_package = dir_ / "held-longer.pkg";
  write_file(late_package, "wait " + at("release-late") + "\nexit 0\n");
  struct Held {
    std::unique_ptr<HelperClient> client;
    std::uint64_t install = 0;
  };
  std::vector<Held> held;
  const auto hold = [&](uid_t uid, const fs::path& pkg) {
    auto client = admitted(socket, uid);
    if (!client) return false;
    auto id = client->send(request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, pkg.string()}}));
    // A second query on the same connection: the install is under way.
    if (!id || !client->call(request(kVantrelHelperToolGetPercentCompleted, {{kVantrelHelperToolProgressGUID, std::string()}}), 30s)) {
      return false;
    }
    held.push_back(Held{std::move(client), *id});
    return true;
  };
  struct Step {
    const char* name;
    uid_t uid;
    bool admitted;
  };
  const Step steps[] = {
      {"a member's first", kMember, true},
      {"a member's second", kMember, true},
      {"a member's third: beyond its share", kMember, false},
      {"another member's first", kHomeOwner, true},
      {"another member's second", kHomeOwner, true},
      {"a third member's first: the rest is root's", kRootOwnedHome, false},
      {"root's first", 0, true},
      {"root's second", 0, true},
      {"root's third: every place taken", 0, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.admitted) {
      // Root's first keeps its install running longest.
      bool root_first = step.uid == 0 && held.size() == 4;
      EXPECT_TRUE(hold(step.uid, root_first ? late_package : package));
    } else {
      EXPECT_FALSE(admitted(socket, step.uid));
    }
  }
  ASSERT_EQ(held.size(), 6u);

  write_file(dir_ / "release", "");
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i == 4) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(reply_code_for(*held[i].client, held[i].install), 0);
    EXPECT_TRUE(closed_by_helper(*held[i].client)) << "idle connection left open";
  }
  // Quiet for longer than the others, but its install still runs.
  EXPECT_FALSE(held[4].client->receive(0ms));
  EXPECT_FALSE(held[4].client->closed());
  write_file(dir_ / "release-late", "");
  EXPECT_EQ(reply_code_for(*held[4].client, held[4].install), 0);
  EXPECT_TRUE(closed_by_helper(*held[4].client));
  // The places are free again.
  EXPECT_TRUE(VantrelTest::wait_until([&] { return admitted(socket, kMember) != nullptr; }, 30s));

  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(30s), 0);
}

// A connection of `uid` that sends requests the helper refuses and never
// reads a reply.
std::unique_ptr<VantrelTest::NeverReadingClient> never_reading(const std::string& socket, uid_t uid) {
  std::unique_ptr<HelperClient> client;
  {
    ActAs as(uid, kMembers);
    if (as.ok()) client = HelperClient::connect(socket);
  }
  return std::make_unique<VantrelTest::NeverReadingClient>(
      std::move(client),
      request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, (sandbox->outside() / "flood").string()}}));
}

TEST_F(KeldrinSocketTest, AMemberThatNeverReadsHoldsOnlyItsOwnConnections) {
  std::vector<std::unique_ptr<VantrelTest::NeverReadingClient>> flooders;
  for (int i = 0; i < 4; ++i) {
    flooders.push_back(never_reading(sandbox->socket(), kMember));
    ASSERT_TRUE(flooders.back()->connected());
  }
  // Its replies fill its sockets until the helper takes no more from it.
  EXPECT_TRUE(VantrelTest::wait_until([&] {
    return std::all_of(flooders.begin(), flooders.end(), [](const auto& f) { return f->held(); });
  }, 30s));
  expect_others_served();
  // The helper hangs up on a peer once a reply to it could not be sent for 5 s.
  EXPECT_TRUE(VantrelTest::wait_until([&] {
    return std::all_of(flooders.begin(), flooders.end(), [](const auto& f) { return f->ended(); });
  }, 30s));
  // The member itself is served on a new connection.
  EXPECT_EQ(code_as(kMember, request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, at("member")}})), 0);
}

TEST_F(KeldrinSocketTest, OneAccountsLongInstallsLeaveAWorkerForTheOthers) {
  // A helper of its own with two workers.
  std::string socket;
  auto helper = start_own_helper("KeldrinWorkers", "child_time_limit_seconds = 120\nworkers = 2\n", &socket);
  ASSERT_TRUE(helper) << "the second keldrin did not start";

  // One member queues installs that run until a file appears.
  fs::path package = dir_ / "held.pkg";
  write_file(package, "wait " + at("release") + "\nexit 0\n");
  auto member = admitted(socket, kMember);
  ASSERT_TRUE(member);
  std::vector<std::uint64_t> installs;
  for (int i = 0; i < 6; ++i) {
    auto id = member->send(request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, package.string()}}));
    ASSERT_TRUE(id);
    installs.push_back(*id);
  }
  // Answered once the reader has handed every install over.
  ASSERT_TRUE(member->call(request(kVantrelHelperToolGetPercentCompleted, {{kVantrelHelperToolProgressGUID, std::string()}}), 30s));

  expect_others_served(socket);
  write_file(dir_ / "release", "");
  for (std::uint64_t id : installs) EXPECT_EQ(reply_code_for(*member, id), 0);

  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(30s), 0);
}

// How many runs of the fake installer started on `package`.
std::size_t started_runs(const fs::path& package) { return recorded(package, "program").size(); }

TEST_F(KeldrinSocketTest, TwoMembersInstallsLeaveAWorkerForShortRequests) {
  // Each member queues as many installs as may run at once, which run
  // until a file appears; root's MkDir, and one of the first member's own,
  // are answered while they still run.
  for (std::size_t workers : {1, 2, 8}) {
    SCOPED_TRACE("workers = " + std::to_string(workers));
    std::string socket;
    auto helper = start_own_helper("KeldrinShort" + std::to_string(workers),
                                   "child_time_limit_seconds = 120\nworkers = " + std::to_string(workers) + "\n", &socket);
    ASSERT_TRUE(helper) << "the second keldrin did not start";
    const std::string release = at("release" + std::to_string(workers));
    const fs::path package = dir_ / ("held" + std::to_string(workers) + ".pkg");
    write_file(package, "wait " + release + "\nexit 0\n");
    struct Member {
      std::unique_ptr<HelperClient> client;
      std::vector<std::uint64_t> installs;
    };
    const std::size_t long_share = std::max<std::size_t>(workers, 2) - 1;
    std::vector<Member> members;
    for (uid_t uid : {kHomeOwner, kMember}) {  // the first's installs start first
      Member member{admitted(socket, uid), {}};
      ASSERT_TRUE(member.client);
      for (std::size_t i = 0; i < long_share; ++i) {
        auto id = member.client->send(request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, package.string()}}));
        ASSERT_TRUE(id);
        member.installs.push_back(*id);
      }
      members.push_back(std::move(member));
    }
    // Every worker that may run an install runs one.
    ASSERT_TRUE(VantrelTest::wait_until([&] { return started_runs(package) >= long_share; }, 30s));

    auto root = admitted(socket, 0);
    ASSERT_TRUE(root);
    const auto asked = std::chrono::steady_clock::now();
    auto reply = root->call(request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, at("short" + std::to_string(workers))}}), 20s);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(reply) << "root's MkDir waited behind the installs";
    EXPECT_EQ(get_int64(*reply, kVantrelHelperToolErrorCode), 0);
    EXPECT_LT(took, 10s);
    // The first member runs installs, its whole share with fewer than three
    // workers; its own MkDir does not wait for them either.
    auto own = members[0].client->call(
        request(kVantrelHelperToolMkDir,
                {{kVantrelHelperToolSrcPath, (sandbox->own_home() / ("short" + std::to_string(workers))).string()}}),
        20s);
    ASSERT_TRUE(own) << "the member's MkDir waited behind its own installs";
    EXPECT_EQ(get_int64(*own, kVantrelHelperToolErrorCode), 0);

    write_file(release, "");
    for (Member& member : members) {
      // Each install's reply, in the order they end.
      std::set<std::uint64_t> waiting(member.installs.begin(), member.installs.end());
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (!waiting.empty() && std::chrono::steady_clock::now() < deadline && !member.client->closed()) {
        auto message = member.client->receive(1s);
        if (!message) continue;
        EXPECT_EQ(get_int64(message->values, kVantrelHelperToolErrorCode), 0);
        waiting.erase(message->request_id);
      }
      EXPECT_TRUE(waiting.empty()) << waiting.size() << " installs not answered";
    }
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->wait(30s), 0);
  }
}

// The number of descriptors `pid` holds.
std::size_t descriptors_of(pid_t pid) {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

TEST_F(KeldrinSocketTest, AMemberThatHangsUpOnItsInstallsHoldsABoundedShare) {
  // A helper of its own with the default bounds, under the descriptor limit
  // a service gets when its unit sets none.
  std::string socket;
  std::unique_ptr<VantrelTest::SpawnedProcess> helper;
  {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(1024, before.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    helper = start_own_helper("KeldrinChurn", "child_time_limit_seconds = 5\n", &socket);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  }
  ASSERT_TRUE(helper) << "the second keldrin did not start";

  // Installs that run until the child time limit ends them.
  const fs::path package = dir_ / "held.pkg";
  write_file(package, "wait " + at("never") + "\nexit 0\n");
  auto churn = std::make_unique<VantrelTest::ChurningMember>(
      socket, kMember, kMembers, request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, package.string()}}), 64);
  ASSERT_TRUE(churn->started());
  ASSERT_TRUE(VantrelTest::wait_until([&] { return churn->connections() >= 200; }, 30s));

  // Root is served throughout (each request within its 30 s deadline; how
  // fast is bench_helper's); the helper's descriptors stay within its
  // connection places (two each: 64 by default) and what its eight workers'
  // children and its listener take. Root asks on a thread of its own, so
  // that a connect the helper never takes cannot hold the test.
  std::atomic<std::size_t> most_descriptors{0};
  std::atomic<long long> longest_ms{0};
  std::atomic<int> unanswered{0};
  std::atomic<bool> asked_all{false};
  std::thread root([&] {
    const auto until = std::chrono::steady_clock::now() + 12s;
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
      const auto asked = std::chrono::steady_clock::now();
      std::unique_ptr<HelperClient> client = HelperClient::connect(socket);
      auto reply = client ? client->call(request(kVantrelHelperToolMkDir,
                                                 {{kVantrelHelperToolSrcPath, at("root" + std::to_string(round))}}),
                                         30s)
                          : std::nullopt;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
      longest_ms = std::max<long long>(longest_ms.load(), took.count());
      if (!reply || get_int64(*reply, kVantrelHelperToolErrorCode) != 0) ++unanswered;
      most_descriptors = std::max(most_descriptors.load(), descriptors_of(helper->pid()));
      std::this_thread::sleep_for(100ms);
    }
    asked_all = true;
  });
  const bool finished = VantrelTest::wait_until([&] { return asked_all.load(); }, 90s);
  if (!finished) helper->signal(SIGKILL);  // frees a connect that waits for ever
  root.join();
  EXPECT_TRUE(finished) << "root's requests hung";
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_LE(most_descriptors.load(), 2u * 64 + 8 * 4 + 16u);
  std::printf("member connections: %ld; root's longest wait: %lld ms; most descriptors: %zu\n", churn->connections(),
              longest_ms.load(), most_descriptors.load());

  // Stopping waits for the running installs (the child time limit, 5 s),
  // not for all the member left behind.
  churn.reset();
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(60s), 0);
}

// Replaces the machine's /etc/passwd and /etc/group (as the test plays them)
// by renaming a copy over each, as useradd and usermod do, from the mount
// namespace `machine`: their bytes, owner, mode and times stay. 0 when done;
// else which step failed.
int replace_users_by_rename(int machine) {
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    if (::setns(machine, CLONE_NEWNS) != 0) ::_exit(2);
    if (::lckpwdf() != 0) ::_exit(3);  // the lock the user tools take
    struct stat lock{};
    struct stat etc{};
    if (::stat("/etc/.pwd.lock", &lock) != 0 || ::stat("/etc", &etc) != 0 || lock.st_dev != etc.st_dev) ::_exit(7);
    int failed = 0;
    for (const char* name : {"passwd", "group"}) {
      const std::string path = std::string("/etc/") + name;
      const std::string copy = std::string("/etc/.") + name + ".keldrin-test";
      const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      struct stat info{};
      if (in < 0 || ::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        failed = 4;
        break;
      }
      std::string bytes;
      char chunk[8192];
      ssize_t got = 0;
      while ((got = ::read(in, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
      ::close(in);
      const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (got < 0 || out < 0) {
        failed = 5;
        break;
      }
      const timespec times[2] = {info.st_atim, info.st_mtim};
      const bool copied = ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                          ::fchown(out, info.st_uid, info.st_gid) == 0 && ::fchmod(out, info.st_mode & 07777) == 0 &&
                          ::futimens(out, times) == 0 && ::fsync(out) == 0;
      ::close(out);
      if (!copied || ::rename(copy.c_str(), path.c_str()) != 0) {
        ::unlink(copy.c_str());
        failed = 6;
        break;
      }
    }
    ::ulckpwdf();
    ::_exit(failed);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status);
}

TEST_F(KeldrinSocketTest, TheTestUsersStayWhenTheMachinesUsersChange) {
  ASSERT_GE(sandbox->machine_mounts, 0) << "the machine's mount namespace cannot be opened";
  ASSERT_EQ(replace_users_by_rename(sandbox->machine_mounts), 0)
      << "2 setns, 3 lock, 4 read, 5 copy, 6 write or rename, 7 the lock file is not the view's own";
  EXPECT_TRUE(::getpwuid(kHomeOwner));
  EXPECT_TRUE(::getgrgid(kMembers));
  // The helper still knows the member and its home.
  EXPECT_EQ(code_as(kHomeOwner, request(kVantrelHelperToolMkDir,
                                        {{kVantrelHelperToolSrcPath, (sandbox->own_home() / "after-change").string()}})),
            0);
}

TEST_F(KeldrinSocketTest, PeerOutsideTheGroupGetsNoReply) {
  write_file(dir_ / "victim.txt", "victim");
  // Let the socket's mode and the folder allow the connection, so that the
  // helper's own check is what refuses it.
  ASSERT_EQ(::chmod(sandbox->socket().c_str(), 0666), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    auto client = HelperClient::connect(sandbox->socket());
    if (!client) ::_exit(11);
    client->send(request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, at("victim.txt")}}));
    auto reply = client->receive(10s);
    ::_exit(reply ? 12 : client->closed() ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 cannot drop rights, 11 cannot connect, 12 got a reply, 13 not closed";
  EXPECT_EQ(read_file(dir_ / "victim.txt"), "victim");
  ::chmod(sandbox->socket().c_str(), 0660);
}

TEST_F(KeldrinSocketTest, BadFramesGetMinusOneOrCloseTheConnection) {
  auto client = connect();
  ASSERT_TRUE(client);
  // A well-framed request with an unknown name and one without a name.
  EXPECT_EQ(get_int64(*client->call({{kVantrelHelperToolRequest, std::string("kVantrelHelperToolMKDIR")}}, 30s),
                      kVantrelHelperToolErrorCode),
            -1);
  EXPECT_EQ(get_int64(*client->call({}, 30s), kVantrelHelperToolErrorCode), -1);
  // A length beyond the cap closes the connection without a reply.
  const unsigned char too_big[] = {0x00, 0x01, 0x00, 0x01};
  ASSERT_EQ(::write(client->descriptor(), too_big, sizeof(too_big)), 4);
  EXPECT_FALSE(client->receive(10s));
  EXPECT_TRUE(client->closed());
}

TEST_F(KeldrinSocketTest, RequestToolPrintsTheReply) {
  std::string command = std::string(std::getenv("KELDRIN_REQUEST")) + " --socket " + sandbox->socket() +
                        " kVantrelHelperToolRequest=string:kVantrelHelperToolMkDir kVantrelHelperToolSrcPath=string:" +
                        at("made-by-tool") + " kVantrelHelperToolFileMode=int64:0750";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char line[256] = {};
  std::string output;
  while (std::fgets(line, sizeof(line), pipe)) output += line;
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(output, "kVantrelHelperToolErrorCode=int64:0\n");
  EXPECT_EQ(lstat_of(dir_ / "made-by-tool").st_mode & 07777, 0750u);
}

}  // namespace
}  // namespace Vantrel::Keldrin
