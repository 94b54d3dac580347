// A notification service that the bus starts on demand is not running when
// the application starts: the freedesktop centre must still be the one used
// (it escapes bodies for a service that reads markup), not the tray's message,
// which would start the same service and hand it the body as it is.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/notify/linux/FreedesktopNotificationCenter.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;

// A session bus of this test's own, on which org.freedesktop.Notifications
// can be started but has no owner.
struct ActivatingBus {
  std::string address;
  pid_t pid = 0;
  explicit ActivatingBus(const VantrelTest::TempDir& dir) {
    dir.write("services/org.freedesktop.Notifications.service",
              "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
    // The usual session bus, with a service folder of the test's own.
    dir.write("bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><include>/usr/share/dbus-1/session.conf</include><servicedir>" +
                  (dir / "services").string() + "</servicedir></busconfig>\n");
    const std::string cmd = "dbus-daemon --config-file=" + (dir / "bus.conf").string() +
                            " --address=unix:path=" + (dir / "bus").string() +
                            " --fork --print-address=1 --print-pid=1 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return;
    char line[512];
    if (std::fgets(line, sizeof line, p)) address = std::string(line).substr(0, std::string(line).find('\n'));
    if (std::fgets(line, sizeof line, p)) pid = pid_t(std::atol(line));
    ::pclose(p);
  }
  ~ActivatingBus() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};

}  // namespace

TEST(FreedesktopNotificationActivationTest, AServiceStartedOnDemandIsUsedThoughNotRunning) {
  VantrelTest::TempDir dir;
  ActivatingBus bus(dir);
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon could not start a session bus here";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  VantrelTest::testApplication();

  // Only the tray's fallback logs; offscreen there is no tray, so it would
  // log that the notice was not shown.
  std::vector<std::string> logged;
  auto clock = std::make_shared<ManualScheduler>();
  auto centre = makeDefaultUserNotificationCenter(clock, [&](const std::string& line) { logged.push_back(line); });
  auto n = std::make_shared<UserNotification>();
  n->title = "Upload failed";
  n->informativeText = "<a href=\"https://example.test\">take.wav</a>";
  n->deliveryDate = clock->now();
  centre->scheduleNotification(n);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(logged.empty()) << "the fallback was chosen: " << logged.front();
}
