// The logind inhibitor against a stand-in logind on a private bus run by a
// real dbus-daemon: the reason travels as plain data, and release ends the lock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/power/linux/LogindSleepInhibitor.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// A private bus: dbus-daemon listening on a socket in a temporary folder.
class PrivateBus {
 public:
  PrivateBus() : daemon_({"dbus-daemon", "--config-file=" + write_config().string(), "--nofork"},
                          VantrelTest::SpawnedProcess::Options().on_path().stopped_by(SIGTERM)) {}
  std::filesystem::path write_config() {
    return dir_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=)" + (dir_ / "bus").string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)");
  }
  // The socket file appears at bind, before dbus-daemon listens: ready once
  // a connection is taken.
  bool ready() {
    return daemon_.started() && VantrelTest::wait_until([&] { return accepts(dir_ / "bus"); });
  }
  std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }

 private:
  static bool accepts(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  VantrelTest::TempDir dir_;
  VantrelTest::SpawnedProcess daemon_;
};

// Answers Inhibit with the write end of a pipe, keeping the read end to see
// when every copy of the lock has been closed.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return;
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0 || sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kVtable, this) < 0) {
      return;
    }
    serving_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 20000);
      }
    });
  }
  ~FakeLogind() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    sd_bus_flush_close_unref(bus_);
    for (int fd : read_ends_) ::close(fd);
  }
  bool serving() const { return serving_.joinable(); }

  std::vector<std::vector<std::string>> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Whether every copy of the n-th lock's descriptor is closed.
  bool released(size_t n) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd = read_ends_.at(n);
    }
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  }

 private:
  static int on_inhibit(sd_bus_message* message, void* context, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(context);
    const char* args[4] = {};
    if (sd_bus_message_read(message, "ssss", &args[0], &args[1], &args[2], &args[3]) < 0) return -EINVAL;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->calls_.push_back({args[0], args[1], args[2], args[3]});
      self->read_ends_.push_back(ends[0]);
    }
    const int r = sd_bus_reply_method_return(message, "h", ends[1]);  // the reply holds its own copy
    ::close(ends[1]);
    return r;
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread serving_;
  std::mutex mutex_;  // guards calls_ and read_ends_
  std::vector<std::vector<std::string>> calls_;
  std::vector<int> read_ends_;
};

TEST(LogindSleepInhibitorTest, IdleLockNamedWithTheReasonLastsUntilRelease) {
  PrivateBus bus;
  if (!bus.ready()) GTEST_SKIP() << "dbus-daemon cannot run here";
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.serving());
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

  auto inhibitor = Vantrel::Platform::make_logind_sleep_inhibitor();
  const uint32_t first = inhibitor->acquire(std::string("$(reboot); `id` \"quoted\""));
  const uint32_t second = inhibitor->acquire(std::nullopt);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_NE(0u, first);
  ASSERT_NE(0u, second);
  EXPECT_NE(first, second);

  const std::vector<std::vector<std::string>> expected = {
      {"idle", "Vantrel", "$(reboot); `id` \"quoted\"", "block"},
      {"idle", "Vantrel", "", "block"},
  };
  EXPECT_EQ(expected, logind.calls());
  EXPECT_FALSE(logind.released(0));
  EXPECT_FALSE(logind.released(1));
  inhibitor->release(first);
  // The bus daemon drops its own copy of a passed descriptor in its own time.
  EXPECT_TRUE(VantrelTest::wait_until([&] { return logind.released(0); }));
  EXPECT_FALSE(logind.released(1));
  inhibitor->release(first);  // again: ignored
  inhibitor.reset();          // the inhibitor's end releases what it still holds
  EXPECT_TRUE(VantrelTest::wait_until([&] { return logind.released(1); }));
}

TEST(LogindSleepInhibitorTest, NoBusRefuses) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  auto inhibitor = Vantrel::Platform::make_logind_sleep_inhibitor();
  EXPECT_EQ(0u, inhibitor->acquire(std::string("x")));
  inhibitor->release(0);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
