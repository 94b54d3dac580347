// The readiness set the HTTP service waits on: one-shot watches, re-arming,
// descriptors closed or renumbered while watched.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/sockets/StreamSockets.h"

using Vantrel::Platform::ReadinessSet;

namespace {

struct Pair {
  int a = -1;
  int b = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

std::vector<ReadinessSet::Report> take_all(ReadinessSet& set) {
  ReadinessSet::Report reports[16];
  const size_t n = set.take(reports, 16);
  return {reports, reports + n};
}

bool set_readable(const ReadinessSet& set) {
  pollfd p{set.descriptor(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

}  // namespace

TEST(ReadinessSetTest, AWatchReportsOnceUntilArmedAgain) {
  auto set = ReadinessSet::create();
  ASSERT_TRUE(set);
  Pair pair;
  ASSERT_GE(pair.a, 0);
  ASSERT_TRUE(set->watch(pair.a, true, false));
  EXPECT_FALSE(set_readable(*set));
  EXPECT_TRUE(take_all(*set).empty());

  ASSERT_EQ(::write(pair.b, "x", 1), 1);
  EXPECT_TRUE(set_readable(*set));
  auto reports = take_all(*set);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].fd, pair.a);
  EXPECT_TRUE(reports[0].readable);
  EXPECT_FALSE(reports[0].writable);
  EXPECT_FALSE(reports[0].failed);
  // Still readable, but the watch is spent.
  EXPECT_TRUE(take_all(*set).empty());
  EXPECT_FALSE(set_readable(*set));

  // Armed again, a descriptor that is still readable reports at once.
  ASSERT_TRUE(set->watch(pair.a, true, true));
  reports = take_all(*set);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].readable);
  EXPECT_TRUE(reports[0].writable);
}

TEST(ReadinessSetTest, HangUpsAreReportedAsFailures) {
  auto set = ReadinessSet::create();
  ASSERT_TRUE(set);
  Pair pair;
  ASSERT_TRUE(set->watch(pair.a, false, false));  // errors and hang-ups only
  ::close(pair.b);
  pair.b = -1;
  auto reports = take_all(*set);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].failed);
}

TEST(ReadinessSetTest, ClosedAndRenumberedDescriptorsNeverReportWithoutEnd) {
  auto set = ReadinessSet::create();
  ASSERT_TRUE(set);
  Pair first;
  // The socket lives on in a copy after its number is closed: its armed
  // watch reports once, never again.
  const int copy = ::dup(first.a);
  ASSERT_GE(copy, 0);
  ASSERT_TRUE(set->watch(first.a, true, false));
  const int number = first.a;
  ::close(first.a);
  first.a = -1;
  ASSERT_EQ(::write(first.b, "x", 1), 1);
  EXPECT_EQ(take_all(*set).size(), 1u);
  ASSERT_EQ(::write(first.b, "y", 1), 1);
  EXPECT_TRUE(take_all(*set).empty());
  EXPECT_FALSE(set_readable(*set));

  // The number goes to a new socket, which is watched in its own right.
  Pair second;
  const int renumbered = ::dup2(second.a, number);
  ASSERT_EQ(renumbered, number);
  ASSERT_TRUE(set->watch(number, true, false));
  ASSERT_EQ(::write(second.b, "z", 1), 1);
  auto reports = take_all(*set);
  ASSERT_GE(reports.size(), 1u);
  EXPECT_EQ(reports.back().fd, number);
  ::close(number);
  if (second.a == number) second.a = -1;  // the new socket may have had the number already
  ::close(copy);
}

TEST(ReadinessSetTest, AWatchForWritingIgnoresThePeersEndOfSending) {
  auto set = ReadinessSet::create();
  ASSERT_TRUE(set);
  Pair pair;
  ASSERT_GE(pair.a, 0);
  // No room to write, and the peer has sent its last byte.
  const int small = 4096;
  ::setsockopt(pair.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::vector<char> fill(4096, 'x');
  while (::send(pair.a, fill.data(), fill.size(), MSG_DONTWAIT) > 0) {
  }
  ASSERT_EQ(::shutdown(pair.b, SHUT_WR), 0);
  ASSERT_TRUE(set->watch(pair.a, false, true));
  EXPECT_TRUE(take_all(*set).empty());
  // A reader is told.
  ASSERT_TRUE(set->watch(pair.a, true, true));
  auto reports = take_all(*set);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].readable);
  EXPECT_FALSE(reports[0].writable);
}

TEST(ReadinessSetTest, RefusesWhatCannotBeWatched) {
  auto set = ReadinessSet::create();
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->watch(-1, true, false));
  EXPECT_FALSE(set->watch(set->descriptor(), true, false));  // itself
}
