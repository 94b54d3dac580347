/*
 * Runs launch_check_in against a fake launch job that returns a canned reply, and checks what
 * reaches the callback, what is thrown and what stays in the LaunchCheckIn record. The record
 * carries the state of a check-in: label, job and socket paths go in, while checked_in and the
 * opened sockets are read back afterwards. A successful check-in runs the callback once; a failed
 * one throws std::runtime_error and leaves the callback uncalled.
 */
#include "agent/LaunchCheckIn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "platform/launch/fake/FakeLaunchJob.h"
#include "tests/support/TempDir.h"

namespace {

using Vantrel::Platform::FakeLaunchJob;
using Vantrel::Platform::LaunchCheckInReply;
using Vantrel::Launch::LaunchCheckIn;
using Vantrel::Launch::LaunchSockets;

// Leaving out sockets gives a reply with none at all, which is distinct from an empty map; the "no
// sockets" row expects the callback to get an empty map for it.
LaunchCheckInReply reply_with(std::optional<std::string> label,
                              std::optional<LaunchSockets> sockets = std::nullopt) {
  LaunchCheckInReply reply;
  reply.label = std::move(label);
  reply.sockets = std::move(sockets);
  return reply;
}

LaunchCheckInReply errno_reply(int error) {
  LaunchCheckInReply reply;
  reply.error = error;
  return reply;
}

TEST(LaunchCheckInTest, DaemonModeReplies) {
  struct Case {
    const char* name;
    // nullopt means the job gave no reply, which has a different error text from a reply that
    // carries an error number.
    std::optional<LaunchCheckInReply> reply;
    std::string error;        // empty: succeeds
    LaunchSockets expected;
  };
  // The descriptor numbers are only compared, never used. The "no label" row carries a socket to
  // show that a reply without a label hands nothing over.
  const Case cases[] = {
      {"no reply", std::nullopt, "Launch IPC failure.", {}},
      {"not a job", errno_reply(ESRCH), "Launch Check-in failure.", {}},
      {"no label", reply_with(std::nullopt, LaunchSockets{{"AgentListener", {7}}}),
       "Label was not found during launch check-in", {}},
      {"other label", reply_with("com.other.Job"),
       "Expected launch label com.vantrel.Ostrevan but got com.other.Job instead.", {}},
      {"no sockets", reply_with("com.vantrel.Ostrevan"), "", {}},
      {"sockets by name", reply_with("com.vantrel.Ostrevan", LaunchSockets{{"AgentListener", {7, 8}}, {"Other", {9}}}),
       "", LaunchSockets{{"AgentListener", {7, 8}}, {"Other", {9}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchCheckIn check_in;
    check_in.label = Vantrel::Launch::kJobLabel;
    auto job = std::make_shared<FakeLaunchJob>(c.reply);
    check_in.job = job;
    int calls = 0;
    LaunchSockets got;
    auto callback = [&](LaunchSockets sockets) {
      ++calls;
      got = std::move(sockets);
    };
    // Cleared so that the errno check below cannot pass on a value left by an earlier row or call.
    errno = 0;
    if (c.error.empty()) {
      ASSERT_NO_THROW(launch_check_in(check_in, callback));
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(got, c.expected);
      EXPECT_TRUE(check_in.checked_in);
    } else {
      try {
        launch_check_in(check_in, callback);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      EXPECT_EQ(calls, 0);
      EXPECT_FALSE(check_in.checked_in);
      // Only the "not a job" row gets here: ESRCH from the reply must still be in errno once the
      // exception is caught.
      if (c.reply && c.reply->error) {
        EXPECT_EQ(errno, c.reply->error);
      }
    }
    // Holds for failing rows too: one request each, with no retry.
    EXPECT_EQ(job->requests(), std::vector<std::string>{"CheckIn"});
  }
}

// With no job and no socket paths the first check-in still succeeds with an empty map, so the
// second can fail only because the record was already used.
TEST(LaunchCheckInTest, SecondCheckInIsRefused) {
  LaunchCheckIn check_in;
  int calls = 0;
  launch_check_in(check_in, [&](LaunchSockets sockets) {
    ++calls;
    EXPECT_TRUE(sockets.empty());
  });
  try {
    launch_check_in(check_in, [&](LaunchSockets) { ++calls; });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot use launch check-in more than once.");
  }
  EXPECT_EQ(calls, 1);
}

TEST(LaunchCheckInTest, UserModeSocketComesFirstAndLivesWithTheRecord) {
  // Declared before the record, so the directory is removed only after the record is destroyed.
  VantrelTest::TempDir dir;
  LaunchCheckIn check_in;
  check_in.socket_paths.emplace(Vantrel::Launch::kListenerName, (dir / "agent.sock").string());
  check_in.label = Vantrel::Launch::kJobLabel;
  check_in.job = std::make_shared<FakeLaunchJob>(
      reply_with("com.vantrel.Ostrevan", LaunchSockets{{"AgentListener", {42}}}));
  LaunchSockets got;
  launch_check_in(check_in, [&](LaunchSockets sockets) { got = std::move(sockets); });

  // Must stop the test here: operator[] below would insert an empty entry for a missing name, and
  // reading its fd would dereference null.
  ASSERT_EQ(check_in.sockets.count("AgentListener"), 1u);
  const int own = check_in.sockets["AgentListener"]->fd;
  // Both sources share one name, so their descriptors merge into one list: the socket opened from
  // the path, then 42 from the reply.
  EXPECT_EQ(got, (LaunchSockets{{"AgentListener", {own, 42}}}));
  // Starts at 0, so a 1 can only come from the kernel reporting a listening socket.
  int accepting = 0;
  socklen_t length = sizeof(accepting);
  ASSERT_EQ(::getsockopt(own, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length), 0);
  EXPECT_EQ(accepting, 1);
}

TEST(LaunchCheckInTest, SocketFailureHandsNothingOver) {
  VantrelTest::TempDir dir;
  // A regular file already occupies the path, so the socket cannot be set up there.
  const std::string path = dir.write("not-a-socket", "x").string();
  LaunchCheckIn check_in;
  check_in.socket_paths.emplace("AgentListener", path);
  int calls = 0;
  EXPECT_THROW(launch_check_in(check_in, [&](LaunchSockets) { ++calls; }), std::runtime_error);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(check_in.sockets.empty());
}

}  // namespace
