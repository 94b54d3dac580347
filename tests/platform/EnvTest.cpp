/*
 * Checks which platform services the process environment hands out: the host's real ones, or those
 * a test puts in their place. A fake environment becomes the current one when it is made, and code
 * that asks for the current environment then gets whatever was set on it. Each service is replaced
 * separately, and one that is not set comes from the host.
 */
#include "platform/env/Env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/env/fake/FakeEnv.h"
#include "platform/messageport/linux/UnixMessagePorts.h"
#include "platform/peer/fake/FakePeerOwnerLookup.h"
#include "platform/peer/linux/SockDiagPeerOwnerLookup.h"
#include "platform/rootfs/RootFileSystem.h"
#include "platform/rootfs/linux/LinuxRootFileSystem.h"
#include "tests/support/TempDir.h"

namespace Vantrel::Platform {
namespace {

namespace fs = std::filesystem;

TEST(EnvTest, HostServesTheRealRootFileSystemMessagePortsAndPeerOwners) {
  VantrelTest::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  const auto files = Env::host().root_file_system();
  ASSERT_TRUE(files);
  EXPECT_EQ(files->entry_kind(dir.path().string(), "folder"), EntryKind::kDirectory);
  EXPECT_EQ(files->entry_kind(dir.path().string(), "missing"), std::nullopt);
  // The concrete type is checked, since a fake behind the same interface would pass a plain null
  // check.
  EXPECT_NE(dynamic_cast<UnixMessagePorts*>(Env::host().message_ports().get()), nullptr);
  EXPECT_NE(dynamic_cast<SockDiagPeerOwnerLookup*>(Env::host().peer_owner_lookup().get()), nullptr);
}

TEST(EnvTest, FakeServesWhatTheTestSetAndTheHostsOtherwise) {
  VantrelTest::TempDir dir;
  FakeEnv env;
  // The lookups through the current environment further down mean nothing unless this holds, so a
  // mismatch ends the test.
  ASSERT_EQ(&Env::current(), &env);
  // These two are of the same types as the host's own, so only comparing pointers can tell them
  // apart. The peer lookup is a fake type, so for it the type is enough.
  const std::shared_ptr<RootFileSystem> files = make_linux_root_file_system();
  const std::shared_ptr<MessagePorts> ports = std::make_shared<UnixMessagePorts>(dir.path().string());
  const std::shared_ptr<PeerOwnerLookup> peers = std::make_shared<FakePeerOwnerLookup>(1000, std::nullopt);

  EXPECT_TRUE(env.root_file_system());
  EXPECT_NE(env.root_file_system(), files);
  EXPECT_NE(dynamic_cast<UnixMessagePorts*>(env.message_ports().get()), nullptr);
  EXPECT_NE(env.message_ports(), ports);
  EXPECT_NE(dynamic_cast<SockDiagPeerOwnerLookup*>(env.peer_owner_lookup().get()), nullptr);

  env.set_root_file_system(files);
  env.set_message_ports(ports);
  env.set_peer_owner_lookup(peers);
  EXPECT_EQ(Env::current().root_file_system(), files);
  EXPECT_EQ(Env::current().message_ports(), ports);
  EXPECT_EQ(Env::current().peer_owner_lookup(), peers);

  // Setting null takes the replacement away; it does not make the environment serve null.
  env.set_root_file_system(nullptr);
  env.set_message_ports(nullptr);
  env.set_peer_owner_lookup(nullptr);
  // Null would also differ from the replaced object, so the next line is needed to show that a
  // real one came back.
  EXPECT_NE(env.root_file_system(), files);
  EXPECT_TRUE(env.root_file_system());
  EXPECT_NE(env.message_ports(), ports);
  EXPECT_TRUE(env.message_ports());
  EXPECT_NE(dynamic_cast<SockDiagPeerOwnerLookup*>(env.peer_owner_lookup().get()), nullptr);
}

}  // namespace
}  // namespace Vantrel::Platform
