// The SDK stand-in's marketplace: phased installs on the manual clock with
// marker files in a sandbox folder, cancel and injected failures, uninstall,
// the updater's lists, downloaded installers swept by date, purchase records,
// the image loader and the ISO 8601 parser.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "platform/sdk/SdkLog.h"
#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/platform/sdk/SdkTestSupport.h"
#include "tests/support/BlackPng.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Vantrel::Platform;
namespace fs = std::filesystem;
using Phase = VNTInstaller::Phase;

struct Market {
  explicit Market(const std::string& installers, const std::string& extra = "") {
    VantrelTest::testApplication();
    fs::create_directories(dir / "images");
    std::string error;
    auto json = parseScenario(R"({"marketplace": {"sandbox_folder": ")" + (dir / "sandbox").string() +
                                  R"(", "images_folder": ")" + (dir / "images").string() + R"(", "tick_ms": 100},
        "accounts": [{"email": "a@b.test", "password": "p", "user": {"identifier": "u"},
                      "installers": )" + installers + extra + "}]}",
                              &error);
    EXPECT_TRUE(json) << error;
    scenario = json.value_or(Json::Value());
    restart();
  }
  // A new simulation (the application started again) on the same sandbox, signed in.
  void restart() {
    session = nullptr;
    sdk = std::make_shared<SimulatedSDK>(clock, scenario, nullptr);
    session = sdk->makeSession("a@b.test");
  }
  std::shared_ptr<VNTInstaller> installer(const std::string& id) const {
    for (const auto& i : session->installers())
      if (i->ID == id) return i;
    return nullptr;
  }
  fs::path product(const std::string& id) const { return dir / "sandbox" / id; }
  void ticks(int n) { clock->advance(std::chrono::milliseconds(100 * n)); }

  VantrelTest::TempDir dir;
  Json::Value scenario;
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  std::shared_ptr<SimulatedSDK> sdk;
  std::shared_ptr<VNTUserSession> session;
};

const char* kTwo = R"([{"id": "synth", "name": "Synth.pkg", "latest_version": "2.0", "installed_version": "1.0",
                       "size": 1000},
                      {"id": "drums", "name": "Drums", "latest_version": "1.5", "new": true}])";

Phase phaseOf(const VNTInstaller& i) {
  int present = !!i.downloadOperation() + !!i.verifyOperation() + !!i.extractOperation() + !!i.installOperation();
  EXPECT_LE(present, 1) << "more than one phase operation at once";
  if (i.downloadOperation()) return Phase::Download;
  if (i.verifyOperation()) return Phase::Verify;
  if (i.extractOperation()) return Phase::Extract;
  if (i.installOperation()) return Phase::Install;
  return Phase::None;
}

// The SDK's log lines while this lives, from any thread.
class SdkLines {
 public:
  SdkLines() {
    setSdkLogSink([](SdkLogLevel, std::string_view, const std::string& text) {
      Vantrel::MutexLock lock(mutex());
      lines().push_back(text);
    });
  }
  ~SdkLines() {
    setSdkLogSink(nullptr);
    lines().clear();
  }
  // How many lines hold `text`.
  int count(const std::string& text) const {
    Vantrel::MutexLock lock(mutex());
    return int(std::count_if(lines().begin(), lines().end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

 private:
  static Vantrel::Mutex& mutex() {
    static Vantrel::Mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
};

// The drawn tile: its size, clear at its corners.
bool isTile(const QImage& image) { return image.size() == QSize(120, 120) && qAlpha(image.pixel(0, 0)) == 0; }

// The picture `url` comes to once decoded off the main thread: the answer is
// run on the manual clock, waited for with a deadline that only catches a hang.
QImage finalPicture(SimulatedSDK& sdk, ManualScheduler& clock, const std::string& url) {
  std::optional<QImage> got;
  sdk.imageWithVantrelURL(url, [&](const QImage& image) { got = image; });
  EXPECT_TRUE(VantrelTest::wait_until([&] {
    clock.runPending();
    return got.has_value();
  })) << url;
  return got.value_or(QImage());
}

TEST(SimulatedMarketplaceTest, AnInstallRunsItsPhasesAndLeavesMarkers) {
  Market m(kTwo);
  auto synth = m.installer("synth");
  ASSERT_TRUE(synth);
  EXPECT_EQ(synth->installedVersionString(), "1.0");  // seeded by the scenario
  EXPECT_EQ(installerIDs(m.session->updater()->installerUpdates()), std::vector<std::string>{"synth"});
  EXPECT_EQ(installerIDs(m.session->updater()->neverInstalled()), std::vector<std::string>{"drums"});

  auto op = synth->downloadAndInstallLatestRevision();
  ASSERT_TRUE(op);
  EXPECT_FALSE(synth->downloadAndInstallLatestRevision());  // one at a time
  EXPECT_TRUE(synth->operationInProgress());
  struct Step {
    int ticks;
    Phase phase;
    bool downloading;  // in the updater's downloadOperations, else its currentInstall
  } steps[] = {{0, Phase::Download, true},
               {SimulatedMarketplace::kDownloadSteps, Phase::Verify, true},
               {SimulatedMarketplace::kVerifySteps, Phase::Extract, false},
               {SimulatedMarketplace::kExtractSteps, Phase::Install, false}};
  for (const auto& s : steps) {
    SCOPED_TRACE(int(s.phase));
    m.ticks(s.ticks);
    EXPECT_EQ(phaseOf(*synth), s.phase);
    EXPECT_EQ(m.session->updater()->downloadOperations.size(), s.downloading ? 1u : 0u);
    EXPECT_EQ(m.session->updater()->currentInstall == op, !s.downloading);
    EXPECT_TRUE(m.session->updater()->busy());
    EXPECT_FALSE(op->isFinished());
  }
  EXPECT_TRUE(fs::exists(m.dir / "sandbox" / ".downloads" / "synth.pkg"));
  m.ticks(SimulatedMarketplace::kInstallSteps);
  EXPECT_TRUE(op->isFinished());
  EXPECT_FALSE(op->error());
  EXPECT_EQ(op->fractionCompleted(), 1.0);
  EXPECT_EQ(phaseOf(*synth), Phase::None);
  EXPECT_FALSE(m.session->updater()->busy());
  EXPECT_EQ(synth->installedVersionString(), "2.0");
  std::ifstream version(m.product("synth") / "version");
  std::string text;
  std::getline(version, text);
  EXPECT_EQ(text, "2.0");
  EXPECT_TRUE(fs::exists(m.product("synth") / "receipt"));
  EXPECT_TRUE(m.session->updater()->installerUpdates().empty());  // up to date now

  // Uninstall: the markers go and the product is listed as not installed.
  std::optional<std::optional<VNTError>> result;
  synth->uninstallWithCompletionHandler([&](std::optional<VNTError> e) { result = e; });
  EXPECT_FALSE(result);  // posted, not called inside
  m.clock->runPending();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_FALSE(fs::exists(m.product("synth")));
  EXPECT_FALSE(synth->installedVersionString());
  EXPECT_EQ(installerIDs(m.session->updater()->notInstalled()), std::vector<std::string>{"synth"});
  // A new install of a product once installed lists it as not installed, never as new.
  auto drums = m.installer("drums");
  drums->downloadAndInstallLatestRevision();
  m.ticks(30);
  drums->uninstallWithCompletionHandler(nullptr);
  EXPECT_EQ(installerIDs(m.session->updater()->notInstalled()), (std::vector<std::string>{"synth", "drums"}));
  EXPECT_TRUE(m.session->updater()->neverInstalled().empty());
}

TEST(SimulatedMarketplaceTest, WhatTheUserInstalledAndUninstalledLastsAcrossRestarts) {
  Market m(kTwo);
  m.installer("synth")->uninstallWithCompletionHandler(nullptr);
  m.installer("drums")->downloadAndInstallLatestRevision();
  m.ticks(30);
  ASSERT_TRUE(fs::exists(m.product("drums") / "version"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    m.restart();
    // The seeded product the user removed is not put back; the new one once installed is new no more.
    EXPECT_FALSE(fs::exists(m.product("synth")));
    EXPECT_FALSE(m.installer("synth")->installedVersionString());
    EXPECT_EQ(installerIDs(m.session->updater()->notInstalled()), std::vector<std::string>{"synth"});
    EXPECT_EQ(m.installer("drums")->installedVersionString(), "1.5");
    EXPECT_TRUE(m.session->updater()->neverInstalled().empty());
  }
  m.installer("drums")->uninstallWithCompletionHandler(nullptr);
  m.restart();
  EXPECT_TRUE(m.session->updater()->neverInstalled().empty());
  EXPECT_EQ(installerIDs(m.session->updater()->notInstalled()), (std::vector<std::string>{"synth", "drums"}));
  // A sandbox that never had the product still gets it.
  Market fresh(kTwo);
  EXPECT_EQ(fresh.installer("synth")->installedVersionString(), "1.0");
}

TEST(SimulatedMarketplaceTest, CancelAndInjectedFailuresEndWithoutMarkers) {
  struct Case {
    const char* failPhase;
    int cancelAfterTicks;  // -1: no cancel
    int expectedCode;      // 0: success
    bool installed;
  } cases[] = {
      {"", 3, kNSUserCancelledError, false},    // while downloading
      {"", 12, kNSUserCancelledError, false},   // while verifying
      {"", 19, 0, true},                        // while installing: no longer stopped
      {"download", -1, 1, false},
      {"verify", -1, 1, false},
      {"extract", -1, 1, false},
      {"install", -1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failPhase) + " " + std::to_string(c.cancelAfterTicks));
    Market m(std::string(R"([{"id": "p1", "name": "P", "latest_version": "1.0", "fail_phase": ")") + c.failPhase +
             "\"}]");
    auto p = m.installer("p1");
    auto op = p->downloadAndInstallLatestRevision();
    ASSERT_TRUE(op);
    if (c.cancelAfterTicks >= 0) {
      m.ticks(c.cancelAfterTicks);
      op->cancel();
      EXPECT_TRUE(op->isCancelled());
    }
    m.ticks(40);
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(op->error() ? op->error()->code : 0, c.expectedCode);
    if (c.expectedCode == kNSUserCancelledError) {
      EXPECT_EQ(op->error()->domain, kNSCocoaErrorDomain);
    }
    EXPECT_EQ(fs::exists(m.product("p1") / "version"), c.installed);
    EXPECT_EQ(p->installedVersionString().has_value(), c.installed);
    EXPECT_FALSE(p->operationInProgress());
    EXPECT_EQ(phaseOf(*p), Phase::None);
    EXPECT_FALSE(m.session->updater()->busy());
  }
}

TEST(SimulatedMarketplaceTest, RefreshingFileMonitorsReadsTheMarkersAgain) {
  Market m(kTwo);
  fs::create_directories(m.product("drums"));
  std::ofstream(m.product("drums") / "version") << "1.5\n";
  fs::remove_all(m.product("synth"));
  EXPECT_FALSE(m.installer("drums")->installedVersionString());  // not looked at yet
  m.session->updater()->refreshFileMonitors();
  EXPECT_EQ(m.installer("drums")->installedVersionString(), "1.5");
  EXPECT_FALSE(m.installer("synth")->installedVersionString());
  EXPECT_TRUE(m.session->updater()->neverInstalled().empty());
  EXPECT_TRUE(m.session->updater()->installerUpdates().empty());
  EXPECT_EQ(installerIDs(m.session->updater()->notInstalled()), std::vector<std::string>{"synth"});
}

TEST(SimulatedMarketplaceTest, ProductIDsNeverLeadOutOfTheSandbox) {
  Market m(R"([{"id": "../escape", "installed_version": "1"}, {"id": ".hidden", "installed_version": "1"},
               {"id": "a/b", "installed_version": "1"}, {"id": "", "installed_version": "1"},
               {"id": "..", "installed_version": "1"}, {"id": "ok-1.2_x", "installed_version": "1"}])");
  EXPECT_EQ(installerIDs(m.session->installers()), std::vector<std::string>{"ok-1.2_x"});
  EXPECT_FALSE(fs::exists(m.dir / "escape"));
  std::vector<std::string> inSandbox;
  for (const auto& e : fs::directory_iterator(m.dir / "sandbox")) inSandbox.push_back(e.path().filename().string());
  std::sort(inSandbox.begin(), inSandbox.end());
  EXPECT_EQ(inSandbox, (std::vector<std::string>{".history", "ok-1.2_x"}));
  for (const char* id : {"../x", "..", ".", "a/b", "a\\b", "", "x\n"}) EXPECT_FALSE(SimulatedMarketplace::isValidProductID(id)) << id;
}

// An uninstall takes away what an install writes and nothing else: a folder
// of the product's name holding other files keeps them, a marker that is a
// link is removed as a link, and installing writes no marker through a link.
TEST(SimulatedMarketplaceTest, UninstallingRemovesOnlyWhatAnInstallWrites) {
  Market m(R"([{"id": "Documents", "latest_version": "1.0", "new": true},
               {"id": "synth", "name": "Synth", "latest_version": "2.0", "new": true}])");
  m.dir.write("sandbox/Documents/thesis.txt", "years of work");
  m.dir.write("outside/version", "not a marker");
  fs::create_directories(m.product("synth"));
  fs::create_symlink(m.dir / "outside/version", m.product("synth") / "version");
  m.installer("Documents")->uninstallWithCompletionHandler(nullptr);
  m.installer("synth")->downloadAndInstallLatestRevision();
  m.ticks(30);
  EXPECT_EQ(VantrelTest::TempDir::read(m.product("Documents") / "thesis.txt"), "years of work");
  EXPECT_EQ(VantrelTest::TempDir::read(m.dir / "outside/version"), "not a marker");
  m.installer("synth")->uninstallWithCompletionHandler(nullptr);
  m.ticks(1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(m.product("synth") / "version")));
  EXPECT_EQ(VantrelTest::TempDir::read(m.dir / "outside/version"), "not a marker");
}

// A product ID may name a file of the user's in the sandbox: uninstalling
// reports the error and leaves the file.
TEST(SimulatedMarketplaceTest, UninstallingNeverRemovesAFileOfTheProductsName) {
  Market m(R"([{"id": "notes.txt", "latest_version": "1.0"}])");
  m.dir.write("sandbox/notes.txt", "my notes");
  std::optional<VNTError> result;
  bool called = false;
  m.installer("notes.txt")->uninstallWithCompletionHandler([&](std::optional<VNTError> e) {
    called = true;
    result = e;
  });
  m.ticks(1);
  EXPECT_TRUE(called);
  EXPECT_TRUE(result);
  EXPECT_EQ(VantrelTest::TempDir::read(m.product("notes.txt")), "my notes");
}

TEST(SimulatedMarketplaceTest, DownloadedInstallersOlderThanTheDateAreDeletedFromAnyThread) {
  Market m(kTwo);
  const fs::path downloads = m.dir / "sandbox" / ".downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "old.pkg") << "x";
  std::ofstream(downloads / "new.pkg") << "y";
  fs::create_directory(downloads / "folder");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(downloads / "old.pkg", now - std::chrono::hours(24 * 10));
  std::thread([&] { m.sdk->deleteDownloadedInstallersUsedBefore(std::chrono::system_clock::now() - std::chrono::hours(24 * 8)); })
      .join();
  EXPECT_FALSE(fs::exists(downloads / "old.pkg"));
  EXPECT_TRUE(fs::exists(downloads / "new.pkg"));
  EXPECT_TRUE(fs::exists(downloads / "folder"));
}

// Links planted in the sandbox (where the downloaded installer, the history
// or the downloads folder go) lead an install nowhere: the file linked to,
// another account's, stays as it was, and nothing is written beside it.
TEST(SimulatedMarketplaceTest, AnInstallWritesNothingThroughALinkInTheSandbox) {
  struct Case {
    const char* link;  // in the sandbox, to "outside/victim" or, for a folder, "outside"
    bool folder;
  };
  for (const Case& c : {Case{".downloads/drums.pkg", false}, Case{".history", false}, Case{".downloads", true}}) {
    SCOPED_TRACE(c.link);
    Market m(kTwo);
    m.dir.write("outside/victim", "another account's");
    fs::create_directories((m.dir / "sandbox" / c.link).parent_path());
    fs::remove(m.dir / "sandbox" / c.link);  // the history the seeded product started
    fs::create_symlink(c.folder ? m.dir / "outside" : m.dir / "outside/victim", m.dir / "sandbox" / c.link);
    m.installer("drums")->downloadAndInstallLatestRevision();
    m.ticks(30);
    EXPECT_EQ(m.installer("drums")->installedVersionString(), "1.5");
    EXPECT_EQ(VantrelTest::TempDir::read(m.dir / "outside/victim"), "another account's");
    EXPECT_EQ(std::distance(fs::directory_iterator(m.dir / "outside"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink(m.dir / "sandbox" / c.link));
  }
}

// Another account's FIFO where the sandbox keeps a file: the history, read
// and added to at sign-in, or a product's version marker, written when an
// install ends. Neither waits on it nor writes a product's name into it,
// whether someone reads at its other end or not; the install fails and says
// why, and the FIFO stays.
TEST(SimulatedMarketplaceTest, AFifoInTheSandboxIsNeitherWaitedOnNorWrittenTo) {
  struct Case {
    const char* fifo;  // in the sandbox
    bool install;      // else a sign-in
    bool reader;
  };
  for (const Case& c : {Case{".history", false, false}, Case{".history", false, true},
                        Case{"drums/version", true, false}, Case{"drums/version", true, true}}) {
    SCOPED_TRACE(std::string(c.fifo) + (c.reader ? ", read" : ", unread"));
    Market m(kTwo);
    const fs::path fifo = m.dir / "sandbox" / c.fifo;
    fs::create_directories(fifo.parent_path());
    fs::remove(fifo);  // the history the seeded product started
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const int reader = c.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    std::shared_ptr<VNTOperation> op;
    EXPECT_TRUE(VantrelTest::ran_without_waiting_on(fifo, [&] {
      if (c.install) {
        op = m.installer("drums")->downloadAndInstallLatestRevision();
        m.ticks(30);
      } else {
        m.restart();  // the history is read, and the seeded product added to it
      }
    }));
    if (reader >= 0) {
      char got[64];
      EXPECT_LE(::read(reader, got, sizeof got), 0);
      ::close(reader);
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(m.installer("synth")->installedVersionString(), "1.0");
    if (c.install) {
      ASSERT_TRUE(op);
      EXPECT_TRUE(op->isFinished());
      ASSERT_TRUE(op->error());
      EXPECT_EQ(op->error()->localizedDescription,
                "Something that is not a file is in the way of the product's markers; nothing is written to it.");
      EXPECT_FALSE(m.installer("drums")->installedVersionString());
    }
  }
}

// Sweeping old installers never follows a link in the downloads folder's place.
TEST(SimulatedMarketplaceTest, SweepingDownloadedInstallersNeverFollowsALink) {
  Market m(kTwo);
  m.dir.write("outside/old.pkg", "another account's");
  fs::last_write_time(m.dir / "outside/old.pkg", fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
  fs::create_symlink(m.dir / "outside", m.dir / "sandbox/.downloads");
  m.sdk->deleteDownloadedInstallersUsedBefore(std::chrono::system_clock::now());
  EXPECT_EQ(VantrelTest::TempDir::read(m.dir / "outside/old.pkg"), "another account's");
}

TEST(SimulatedMarketplaceTest, PurchaseRecordsRefreshAfterTheyChange) {
  Market m("[]", R"(, "licenses": ["Plain", {"identifier": "s1", "product": {"name": "Sub", "vendor": "V",
      "image_url": "https://cdn.test/sub.png"}, "subscription": {"manage_url": "https://vantrel.io/m/1",
      "current_period_ends_at": "2030-01-02T03:04:05Z", "cancel_at_end_of_period": false,
      "payment_profile": {"payment_type": "credit_card", "expires_at": "2029-12-31T00:00:00+01:00"}}}])");
  ASSERT_EQ(m.session->licenses().size(), 2u);
  EXPECT_TRUE(m.session->hasLicenses());
  ASSERT_EQ(m.session->purchases().size(), 1u);
  const MKTLicense sub = m.session->purchases()[0];
  EXPECT_EQ(sub.product.vendor->name, "V");
  EXPECT_EQ(sub.subscription->cancelAtEndOfPeriod, std::optional<bool>(false));
  EXPECT_EQ(sub.subscription->paymentProfile->expiresAt, dateWithISO8601String("2029-12-30T23:00:00Z"));

  struct Delegate : VNTUserSessionDelegate {
    std::shared_ptr<VNTUserSession> session;
    int changes = 0;
    void licensesChanged() override {
      ++changes;
      session->refreshLicenses(nullptr);
    }
  } d;
  d.session = m.session;
  m.session->delegate = &d;
  Json::Value next(Json::arrayValue);
  next.append("Only");
  m.sdk->simulateLicensesChanged("a@b.test", next);
  m.clock->runPending();
  EXPECT_EQ(d.changes, 1);
  ASSERT_EQ(m.session->licenses().size(), 1u);
  EXPECT_EQ(m.session->licenses()[0].product.name, "Only");
  EXPECT_TRUE(m.session->purchases().empty());
}

TEST(SimulatedMarketplaceTest, ImagesComeOnlyFromTheScenarioFolder) {
  Market m(R"([{"id": "p", "image": "icon.png"}])", R"(, "ad": {"identifier": "ad1", "image": "https://x.test/a/ad.png?x=1",
      "call_to_action_url": "https://vantrel.io/offer"})");
  QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString((m.dir / "images" / "icon.png").string()));
  QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString((m.dir / "outside.png").string()));
  fs::create_symlink(m.dir / "outside.png", m.dir / "images" / "link.png");
  m.restart();  // a session reads its pictures once: this one after they are there
  EXPECT_FALSE(finalPicture(*m.sdk, *m.clock, "https://cdn.test/img/icon.png").isNull());
  EXPECT_FALSE(finalPicture(*m.sdk, *m.clock, "icon.png#frag").isNull());
  for (const char* url : {"https://cdn.test/../outside.png", "https://cdn.test/link.png", "https://cdn.test/",
                          "https://cdn.test/..", "https://cdn.test/missing.png"}) {
    EXPECT_TRUE(finalPicture(*m.sdk, *m.clock, url).isNull()) << url;
  }
  auto again = m.sdk->makeSession("a@b.test");
  finalPicture(*m.sdk, *m.clock, "icon.png");
  EXPECT_FALSE(again->installers()[0]->image.isNull());
  ASSERT_TRUE(again->ad);
  EXPECT_TRUE(again->ad->image.isNull());  // ad.png is not there
  EXPECT_EQ(again->ad->callToActionURL, "https://vantrel.io/offer");
}

// A scenario's "pictures" are drawn for image names the images folder has
// no file of: a tile of the colour given, clear at its corners.
TEST(SimulatedMarketplaceTest, PicturesAreDrawnForNamesWithoutAnImageFile) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  fs::create_directories(dir / "images");
  QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString((dir / "images" / "file.png").string()));
  std::string error;
  auto scenario = parseScenario(R"({"marketplace": {"images_folder": ")" + (dir / "images").string() + R"(",
      "pictures": {"drawn.png": "#3498db", "file.png": "#3498db", "bad.png": "no colour", "..": "#3498db"}}})",
                                &error);
  ASSERT_TRUE(scenario) << error;
  auto clock = std::make_shared<ManualScheduler>();
  auto sdk = std::make_shared<SimulatedSDK>(clock, *scenario, nullptr);
  const QImage drawn = sdk->imageWithVantrelURL("https://cdn.vantrel.test/drawn.png?size=2");
  ASSERT_EQ(drawn.size(), QSize(120, 120));
  EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
  const QColor inside = drawn.pixelColor(20, 20);
  EXPECT_GT(inside.blue(), inside.red());
  EXPECT_EQ(finalPicture(*sdk, *clock, "https://cdn.vantrel.test/file.png").size(), QSize(8, 8));  // the file first
  for (const char* url : {"https://cdn.vantrel.test/bad.png", "https://cdn.vantrel.test/..", "https://cdn.vantrel.test/none.png"})
    EXPECT_TRUE(finalPicture(*sdk, *clock, url).isNull()) << url;
}

// A picture is decoded no larger than where it is drawn (a product's tile, the
// advertisement's button), proportions kept and never enlarged; one that
// declares far more pixels than its bytes suggest (5600 x 5600 in about
// 100 KB) is not decoded at all: its drawn tile stands in for it.
TEST(SimulatedMarketplaceTest, APictureIsDecodedNoLargerThanItIsDrawn) {
  Market m(R"([{"id": "big", "image": "big.png"}, {"id": "small", "image": "small.png"},
               {"id": "huge", "image": "huge.png"}])",
           R"(, "ad": {"identifier": "ad1", "image": "https://x.test/a/wide.png"})");
  m.scenario["marketplace"]["pictures"]["huge.png"] = "#3498db";
  m.restart();
  QImage(500, 400, QImage::Format_RGB32).save(QString::fromStdString((m.dir / "images/big.png").string()));
  QImage(1000, 500, QImage::Format_RGB32).save(QString::fromStdString((m.dir / "images/wide.png").string()));
  QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString((m.dir / "images/small.png").string()));
  const std::string huge = VantrelTest::black_png(5600);
  ASSERT_LT(huge.size(), 200'000u);
  m.dir.write("images/huge.png", huge);
  auto session = m.sdk->makeSession("a@b.test");
  ASSERT_EQ(session->installers().size(), 3u);
  for (const char* name : {"big.png", "small.png", "huge.png"}) finalPicture(*m.sdk, *m.clock, name);
  EXPECT_EQ(session->installers()[0]->image.size(), QSize(120, 96));
  EXPECT_EQ(session->installers()[1]->image.size(), QSize(8, 8));
  const QImage tile = session->installers()[2]->image;
  ASSERT_EQ(tile.size(), QSize(120, 120));
  EXPECT_EQ(qAlpha(tile.pixel(0, 0)), 0);  // the drawn tile, clear at its corners
  ASSERT_TRUE(session->ad);
  EXPECT_TRUE(VantrelTest::run_until(*m.clock, [&] { return !session->ad->image.isNull(); }));  // decoded off this thread
  EXPECT_EQ(session->ad->image.size(), QSize(680, 340));
  EXPECT_EQ(finalPicture(*m.sdk, *m.clock, "https://cdn.test/big.png").size(), QSize(120, 96));
  EXPECT_EQ(finalPicture(*m.sdk, *m.clock, "https://cdn.test/huge.png").size(), QSize(120, 120));
  EXPECT_TRUE(finalPicture(*m.sdk, *m.clock, "https://cdn.test/wide.png").isNull());  // more than a tile needs, and no colour
}

// Pictures are outside input: whatever the files hold and however many there
// are, sign-in hands the main thread only tiles and the main loop stays free
// while the pictures are decoded. Each one's work is bounded: text chunks are
// never inflated (the picture under them is drawn), image data inflating past
// what its declared pixels take is not decoded (the tile stands in), and a
// file is decoded once for every installer that shows it.
TEST(SimulatedMarketplaceTest, PicturesCostTheMainThreadNoMoreThanTilesWhateverTheFilesHold) {
  // The main thread's own time (its CPU time: a loaded machine's waits are not its work).
  const auto mainThread = VantrelTest::thread_cpu_time;
  const auto kLongestStretch = std::chrono::seconds(2);  // the old decoding took 4 to 40 s here, sign-in itself 0.7 s under ASan
  struct Case {
    const char* name;
    std::function<std::string()> file;
    int files;  // 1: one file shared by every installer, else one each
    int installers;
    QSize drawn;  // empty: the tile stands in
  } cases[] = {
      {"10 zTXt chunks of 8 MiB", [] { return VantrelTest::text_bomb_png(10, "zTXt"); }, 1, 50, {64, 64}},
      {"100 zTXt chunks", [] { return VantrelTest::text_bomb_png(100, "zTXt"); }, 1, 50, {64, 64}},
      {"960 zTXt chunks", [] { return VantrelTest::text_bomb_png(960, "zTXt"); }, 1, 50, {64, 64}},
      {"960 iTXt chunks", [] { return VantrelTest::text_bomb_png(960, "iTXt"); }, 1, 50, {64, 64}},
      {"512 x 512 whose image data inflates to 1 GiB", [] { return VantrelTest::image_data_bomb_png(512, 1024); }, 1,
       50, {}},
      {"300 installers, each its own 512 x 512", [] { return VantrelTest::noise_png(512); }, 300, 300, {120, 120}},
      // More image data than an encoder writes for the pixels is refused
      // before it is inflated: each picture's work follows its pixels.
      {"1,000 installers, each its own 512 x 512 of 30,000 empty dynamic blocks",
       [] { return VantrelTest::empty_blocks_png(512, 512, 0, 8, VantrelTest::EmptyBlock::Dynamic, 30'000); }, 1000, 1000,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value installers(Json::arrayValue);
    for (int i = 0; i < c.installers; ++i) {
      Json::Value entry;
      entry["id"] = "p" + std::to_string(i);
      entry["image"] = "pic" + std::to_string(i % c.files) + ".png";
      installers.append(entry);
    }
    Market m("[]");
    m.scenario["accounts"][0]["installers"] = installers;
    for (int f = 0; f < c.files && (c.files == 1 || c.drawn.isEmpty()); ++f)
      m.scenario["marketplace"]["pictures"]["pic" + std::to_string(f) + ".png"] = "#3498db";
    const std::string bytes = c.file();
    m.dir.write("images/pic0.png", bytes);
    for (int f = 1; f < c.files; ++f)  // the same bytes under names of their own
      fs::create_hard_link(m.dir / "images/pic0.png", m.dir / ("images/pic" + std::to_string(f) + ".png"));

    auto t0 = mainThread();
    m.restart();
    auto longest = mainThread() - t0;
    ASSERT_EQ(m.session->installers().size(), size_t(c.installers));
    if (c.files == 1) {
      EXPECT_TRUE(isTile(m.session->installers()[0]->image));  // before any picture is decoded
    }
    int answered = 0;
    for (int f = 0; f < c.files; ++f)
      m.sdk->imageWithVantrelURL("pic" + std::to_string(f) + ".png", [&](const QImage&) { ++answered; });
    EXPECT_TRUE(VantrelTest::turn_until([&] { m.clock->runPending(); }, [&] { return answered == c.files; }, longest,
                                        std::chrono::seconds(200)));
    EXPECT_LT(longest, kLongestStretch);
    for (const auto& inst : m.session->installers()) {
      if (c.drawn.isEmpty()) {
        EXPECT_TRUE(isTile(inst->image)) << inst->ID;
      } else {
        ASSERT_EQ(inst->image.size(), c.drawn) << inst->ID;
        EXPECT_EQ(qAlpha(inst->image.pixel(0, 0)), 255) << inst->ID;
      }
      if (c.files == 1) {
        EXPECT_EQ(inst->image.cacheKey(), m.session->installers()[0]->image.cacheKey()) << inst->ID;
      }
    }
  }
}

// The advertisement's picture is decoded off the main thread like every
// other, whatever the file holds: sign-in hands over the advertisement
// without it, and the session's "ad" is told once it is in. Every picture
// the budget admits is shown, as large as its button (680 x 832) and of any
// depth; more image data than an encoder writes for its pixels is refused
// before it is inflated, and the drawn tile stands in.
TEST(SimulatedMarketplaceTest, TheAdvertisementsPictureComesInOffTheMainThread) {
  struct Case {
    const char* name;
    std::function<std::string()> file;
    QSize shown;  // empty: the tile stands in
    const char* logged;
  } cases[] = {
      {"680 x 832 RGBA of 16 bits (4.5 MB of pixels)",
       [] {
         VantrelTest::PngEncoding stored;
         stored.level = 0;
         return VantrelTest::encoded_png(680, 832, 6, 16, false, VantrelTest::PngRows::Noise, stored);
       },
       {680, 832}, nullptr},
      {"680 x 832 grey noise", [] {
         return VantrelTest::encoded_png(680, 832, 0, 8, false, VantrelTest::PngRows::Noise, VantrelTest::PngEncoding());
       },
       {680, 832}, nullptr},
      {"680 x 832 grey after 680,000 empty dynamic blocks (8 MiB)",
       [] { return VantrelTest::empty_blocks_png(680, 832, 0, 8, VantrelTest::EmptyBlock::Dynamic, 680'000); }, {},
       "The picture ad.png holds more image data than an encoder writes for its pixels; it is not decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Market m("[]", R"(, "ad": {"identifier": "ad1", "image": "https://cdn.test/ad.png"})");
    m.scenario["marketplace"]["pictures"]["ad.png"] = "#3498db";
    const std::string file = c.file();
    ASSERT_LE(file.size(), 8u << 20);
    m.dir.write("images/ad.png", file);
    SdkLines lines;
    m.restart();
    ASSERT_TRUE(m.session->ad);
    EXPECT_TRUE(m.session->ad->image.isNull());  // not decoded during the sign-in
    struct Watcher : KeyValueObserver {
      int told = 0;
      void observeValueForKeyPath(const std::string&, Observable&, const KeyValueChange&, const void*) override { ++told; }
    } watcher;
    m.session->addObserver(&watcher, "ad", 0, nullptr);
    EXPECT_TRUE(VantrelTest::run_until(*m.clock, [&] { return watcher.told > 0; }, std::chrono::seconds(60)));
    m.session->removeObserver(&watcher, "ad", nullptr);
    EXPECT_EQ(watcher.told, 1);
    ASSERT_TRUE(m.session->ad);
    EXPECT_EQ(m.session->ad->identifier, "ad1");
    if (c.shown.isEmpty()) {
      EXPECT_TRUE(isTile(m.session->ad->image));
    } else {
      EXPECT_EQ(m.session->ad->image.size(), c.shown);
    }
    if (c.logged) {
      EXPECT_EQ(lines.count(c.logged), 1);
    }
  }
}

// A sign-in walks to the sandbox once, however deep it lies and however many
// products are installed in it, and looks each product's markers up below
// it: the sandbox folder itself is opened once.
TEST(SimulatedMarketplaceTest, ASignInWalksToTheSandboxOnce) {
  constexpr int kProducts = 1000, kDepth = 40;
  Json::Value installers(Json::arrayValue);
  for (int i = 0; i < kProducts; ++i) {
    Json::Value entry;
    entry["id"] = "product-" + std::to_string(i);
    entry["latest_version"] = "2.0";
    entry["installed_version"] = "1.0";
    installers.append(entry);
  }
  Market m("[]");
  fs::path deep = m.dir.path();
  for (int i = 0; i < kDepth; ++i) deep /= "level-" + std::to_string(i);
  fs::create_directories(deep);
  m.scenario["marketplace"]["sandbox_folder"] = (deep / "sandbox").string();
  m.scenario["accounts"][0]["installers"] = installers;
  m.restart();  // the products are put in place
  ASSERT_TRUE(fs::exists(deep / "sandbox" / "product-999" / "version"));

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closes watched too: successive events alike would be told as one.
  ASSERT_GE(::inotify_add_watch(watch, deep.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  m.restart();
  int sandboxOpens = 0;
  alignas(inotify_event) char events[64 * 1024];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if ((e->mask & IN_OPEN) && e->len && std::string(e->name) == "sandbox") ++sandboxOpens;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(sandboxOpens, 1);
  ASSERT_EQ(m.session->installers().size(), size_t(kProducts));
  for (const auto& inst : m.session->installers()) EXPECT_EQ(inst->installedVersionString(), "1.0") << inst->ID;
  EXPECT_EQ(m.session->updater()->installerUpdates().size(), size_t(kProducts));
}

// With no descriptor left, a picture file cannot be opened: its tile is
// drawn, and that is logged once, however often the picture is asked for
// (every row that shows it, every repaint).
TEST(SimulatedMarketplaceTest, APictureThatCannotBeOpenedDrawsItsTileAndIsLoggedOnce) {
  Market m("[]");
  m.scenario["marketplace"]["pictures"]["icon.png"] = "#3498db";
  m.scenario["marketplace"]["pictures"]["ink.png"] = "#3498db";  // draws the letter's glyphs before descriptors run out
  m.restart();
  QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString((m.dir / "images" / "icon.png").string()));
  m.sdk->imageWithVantrelURL("https://cdn.test/ink.png");
  SdkLines lines;
  std::vector<QImage> answers;
  {
    // Every descriptor taken, under a limit lowered for the purpose.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    const int error = errno;
    for (int i = 0; i < 3; ++i) answers.push_back(finalPicture(*m.sdk, *m.clock, "https://cdn.test/icon.png"));
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(error, EMFILE);
  }
  for (const QImage& answer : answers) EXPECT_TRUE(isTile(answer));
  EXPECT_EQ(lines.count("The picture icon.png cannot be opened (Too many open files); its tile is drawn instead"), 1);
}

// A history filled by another account (16 MiB of distinct product IDs) is
// read no further than an account's installers make sense of: its first
// products count, one at its end does not.
TEST(SimulatedMarketplaceTest, AHostileHistoryIsReadNoFurtherThanTheLimits) {
  Market m(kTwo);
  m.installer("synth")->uninstallWithCompletionHandler(nullptr);
  std::string history = "synth\n";
  char id[16];
  for (int i = 0; i < 1'864'124; ++i) {
    std::snprintf(id, sizeof id, "p%07d\n", i);
    history += id;
  }
  history += "drums\n";
  ASSERT_LT(history.size(), 16u << 20);
  m.dir.write("sandbox/.history", history);
  m.restart();
  EXPECT_FALSE(m.installer("synth")->installedVersionString());  // removed, and not put back
  EXPECT_EQ(installerIDs(m.session->updater()->neverInstalled()), std::vector<std::string>{"drums"});
}

// The sandbox and images folder must be the user's own. Another account that
// put a link in the sandbox's place (to a folder of the user's) or owns the
// sandbox gets nothing written there at sign-in or by an install, which fails
// naming the sandbox; a linked images folder gives no pictures.
void signInWithSandbox(bool others) {
  Market m(kTwo, R"(, "ad": {"identifier": "ad1", "image": "icon.png"})");
  fs::create_directories(m.dir / "victim-images");
  QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString((m.dir / "victim-images/icon.png").string()));
  fs::create_directories(m.dir / "victim");
  fs::rename(m.dir / "sandbox", m.dir / "old-sandbox");
  fs::rename(m.dir / "images", m.dir / "old-images");
  if (others) {
    fs::create_directories(m.dir / "sandbox");
    ASSERT_EQ(::chown((m.dir / "sandbox").c_str(), 65534, 65534), 0);
  } else {
    fs::create_symlink(m.dir / "victim", m.dir / "sandbox");
  }
  fs::create_symlink(m.dir / "victim-images", m.dir / "images");
  static Vantrel::Mutex linesMutex;
  static std::vector<std::string> lines;
  setSdkLogSink([](SdkLogLevel, std::string_view, const std::string& text) {
    Vantrel::MutexLock lock(linesMutex);
    lines.push_back(text);
  });
  m.restart();
  setSdkLogSink(nullptr);
  {
    Vantrel::MutexLock lock(linesMutex);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "No pictures are read: " + (m.dir / "images").string() +
                             " is a link, not a folder of your own; it is not used."),
              1);
  }
  EXPECT_FALSE(m.installer("synth")->installedVersionString());
  EXPECT_TRUE(m.session->ad->image.isNull());
  auto op = m.installer("drums")->downloadAndInstallLatestRevision();
  m.ticks(30);
  ASSERT_TRUE(op && op->error());
  EXPECT_EQ(op->error()->localizedDescription,
            (m.dir / "sandbox").string() + (others ? " belongs to another account; it is not used."
                                                   : " is a link, not a folder of your own; it is not used."));
  EXPECT_TRUE(fs::is_empty(m.dir / "victim"));
  EXPECT_TRUE(fs::is_empty(m.dir / "sandbox"));
}

TEST(SimulatedMarketplaceTest, ALinkInTheSandboxsPlaceIsRefused) { signInWithSandbox(false); }

TEST(SimulatedMarketplaceTest, ASandboxOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the sandbox to another account (uid 65534)";
  signInWithSandbox(true);
}

TEST(SimulatedMarketplaceTest, ISO8601DatesAreReadStrictly) {
  using namespace std::chrono;
  const auto epoch = system_clock::time_point{};
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;  // since 1970, none: refused
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2000-02-29T12:00:00Z", 951825600},
      {"2001-02-29T12:00:00Z", std::nullopt},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1970-01-01T01:00:00+0100", 0},
      {"1969-12-31T23:00:00-01:00", 0},
      {"1970-01-01T00:00:00.5Z", 0},
      {"2026-12-17T03:00:00Z", 1797476400},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-32T00:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", std::nullopt},
      {"2026-12-17T24:00:00Z", std::nullopt},
      {"2026-12-17T23:60:00Z", std::nullopt},
      {"2026-12-17T23:59:60Z", std::nullopt},
      {"2026-12-17T23:59:59", std::nullopt},
      {"2026-12-17 23:59:59Z", std::nullopt},
      {"2026-12-17T23:59:59Zjunk", std::nullopt},
      {"2026-12-17T23:59:59.Z", std::nullopt},
      {"2026-12-17T23:59:59+24:00", std::nullopt},
      {"+2026-12-17T23:59:59Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},  // beyond what the clock holds
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = dateWithISO8601String(c.text);
    ASSERT_EQ(t.has_value(), c.seconds.has_value());
    if (t) {
      EXPECT_EQ(duration_cast<seconds>(*t - epoch).count(), *c.seconds);
    }
  }
  EXPECT_EQ(*dateWithISO8601String("1970-01-01T00:00:00.25Z") - epoch, milliseconds(250));
}

}  // namespace
