// The freedesktop centre on a real session bus of its own (dbus-daemon),
// against a stand-in notification service on that bus: what it asks the
// service to show, and which clicks reach the delegate as what.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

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
#include "tests/support/WaitUntil.h"

namespace {

using namespace Vantrel::Platform;

inline constexpr const char* kService = "org.freedesktop.Notifications";
inline constexpr const char* kPath = "/org/freedesktop/Notifications";

// A session bus daemon for this test alone.
struct Bus {
  std::string address;
  pid_t pid = 0;
  explicit Bus(const std::filesystem::path& folder) {
    const std::string cmd = "dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:path=" +
                            (folder / "bus").string() + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return;
    char line[512];
    // The address comes first and the pid on the next line. fgets keeps the newline, which must
    // not become part of the address. With no output the address stays empty and the test is
    // skipped.
    if (std::fgets(line, sizeof line, p)) address = std::string(line).substr(0, std::string(line).find('\n'));
    if (std::fgets(line, sizeof line, p)) pid = pid_t(std::atol(line));
    ::pclose(p);
  }
  ~Bus() {
    // A pid of 0 means that none was read; kill with 0 would signal the test's own process group.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};

// The notification service: answers Notify with ids 1, 2, ... and keeps the
// calls; answers GetCapabilities with `capabilities`.
struct Service : QDBusVirtualObject {
  struct Shown {
    QString summary;
    QString body;
    QStringList actions;
  };
  std::vector<Shown> shown;
  QStringList capabilities{"actions", "body", "body-markup"};
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (m.member() == "GetCapabilities") {
      c.send(m.createReply(QVariant::fromValue(capabilities)));
      return true;
    }
    if (m.member() != "Notify") return false;
    const QList<QVariant> args = m.arguments();
    // Notify carries the summary, body and actions as arguments 3 to 5. value() gives an empty
    // variant past the end, so a shorter call is recorded with empty fields.
    shown.push_back({args.value(3).toString(), args.value(4).toString(), args.value(5).toStringList()});
    // The id is the count after the push, so the first notice gets 1 and the second 2. The clicks
    // sent by the test rely on this.
    c.send(m.createReply(QVariant::fromValue(uint(shown.size()))));
    return true;
  }
};

struct Clicks : UserNotificationCenterDelegate {
  std::vector<std::string> seen;
  void didActivateNotification(const UserNotification& n, bool button) override {
    seen.push_back(n.title + (button ? " button" : " body"));
  }
};

bool spinUntil(const std::function<bool()>& condition) {
  // The service's object lives on this thread, so calls to it arrive only while its events are
  // processed. Waiting without that would hold up the very call being waited for.
  return VantrelTest::wait_until([&] {
    QCoreApplication::processEvents();
    return condition();
  });
}

}  // namespace

TEST(FreedesktopNotificationCenterTest, BodyAndButtonClicksReachTheDelegateApart) {
  VantrelTest::TempDir dir;
  Bus bus(dir.path());
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon could not start a session bus here";
  // Before anything in this process opens the session bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  VantrelTest::testApplication();
  // The service gets a connection of its own, apart from sessionBus(), so calls and signals really
  // pass through the daemon.
  QDBusConnection server = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "notifications");
  ASSERT_TRUE(server.isConnected());
  Service service;
  // The object is registered before the name is taken: whoever sees the name owned can call at
  // once and must find the object.
  ASSERT_TRUE(server.registerVirtualObject(kPath, &service));
  ASSERT_TRUE(server.registerService(kService));
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());

  auto clock = std::make_shared<ManualScheduler>();
  auto centre = makeDefaultUserNotificationCenter(clock, [](const std::string&) {});
  Clicks clicks;
  centre->setDelegate(&clicks);
  auto notice = [&](const char* title, bool button) {
    auto n = std::make_shared<UserNotification>();
    n->title = title;
    n->deliveryDate = clock->now();
    n->hasActionButton = button;
    n->actionButtonTitle = "Retry";
    centre->scheduleNotification(n);
  };
  notice("Upload failed", false);
  notice("Update", true);
  // Both notices are due at the manual clock's present time, but that clock moves only when told
  // to.
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(spinUntil([&] { return service.shown.size() == 2; }));
  EXPECT_EQ(service.shown[0].summary, "Upload failed");
  // Actions come in pairs of key and label. "default" stands for the notice itself and has no
  // label; without hasActionButton the title "Retry" is left out, though it is set.
  EXPECT_EQ(service.shown[0].actions, (QStringList{"default", ""}));
  EXPECT_EQ(service.shown[1].actions, (QStringList{"default", "", "button", "Retry"}));
  // Let the ids come back before the clicks.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  // Ids are passed as uint because the D-Bus type is part of the message; a plain int would travel
  // as a signed one.
  auto sendSignal = [&](const char* signal, QList<QVariant> args) {
    QDBusMessage m = QDBusMessage::createSignal(kPath, kService, signal);
    m.setArguments(args);
    server.send(m);
  };
  struct Case {
    const char* what;
    const char* signal;
    QList<QVariant> args;
    std::vector<std::string> seen;  // all clicks so far
  };
  const Case cases[] = {
      {"the notice itself", "ActionInvoked", {uint(1), QString("default")}, {"Upload failed body"}},
      {"its button", "ActionInvoked", {uint(2), QString("button")}, {"Upload failed body", "Update button"}},
      {"the other's body", "ActionInvoked", {uint(2), QString("default")},
       {"Upload failed body", "Update button", "Update body"}},
  };
  // The order matters, as each case expects the clicks of those before it too. Notice 2 is clicked
  // twice, so a click alone must not make the centre forget it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sendSignal(c.signal, c.args);
    EXPECT_TRUE(spinUntil([&] { return clicks.seen == c.seen; }));
  }
  // A notice that closed, or one not ours, is not clicked.
  sendSignal("NotificationClosed", {uint(1), uint(2)});
  sendSignal("ActionInvoked", {uint(1), QString("default")});
  sendSignal("ActionInvoked", {uint(9), QString("default")});
  sendSignal("ActionInvoked", {uint(2), QString("button")});  // a marker: this one still arrives
  // Signals from one connection arrive in order, so once the marker is seen the two before it have
  // been dealt with. Three clicks and the marker make 4; had a stray one counted, it would be the
  // fourth and the last title would differ.
  EXPECT_TRUE(spinUntil([&] { return clicks.seen.size() == 4; }));
  EXPECT_EQ(clicks.seen.back(), "Update button");
  centre->setDelegate(nullptr);
  centre.reset();

  // Names from outside reach the body as text: escaped for a service that
  // reads markup there, as they are for one that does not.
  struct Body {
    const char* what;
    QStringList capabilities;
    QString sent;
  };
  const Body bodies[] = {
      {"markup read", {"actions", "body", "body-markup"}, "&lt;a href=&quot;file:///x&quot;&gt;Synth&lt;/a&gt; &amp; co"},
      {"plain text", {"actions", "body"}, R"(<a href="file:///x">Synth</a> & co)"},
  };
  for (const Body& b : bodies) {
    SCOPED_TRACE(b.what);
    // Set before the centre is made, so that it gets this case's list whenever it asks.
    service.capabilities = b.capabilities;
    auto plain = makeDefaultUserNotificationCenter(clock, [](const std::string&) {});
    auto n = std::make_shared<UserNotification>();
    n->title = "Installed";
    n->informativeText = R"(<a href="file:///x">Synth</a> & co)";
    n->deliveryDate = clock->now();
    // The service keeps earlier notices, so the wait is for one more: from 2 to 3 in the first
    // case, from 3 to 4 in the second.
    const size_t before = service.shown.size();
    plain->scheduleNotification(n);
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(spinUntil([&] { return service.shown.size() == before + 1; }));
    EXPECT_EQ(service.shown.back().body, b.sent);
  }
  // Qt keeps a named connection until it is disconnected by that name; letting the local handle go
  // would not close it.
  server.unregisterService(kService);
  QDBusConnection::disconnectFromBus("notifications");
}
