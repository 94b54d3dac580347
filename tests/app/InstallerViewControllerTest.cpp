// Installer rows: the progress display in each phase, how a monitored
// operation ends, the version fields, the picture, the hover buttons and the
// clicks.
#include "app/views/InstallerViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/Images.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vantrel;
using Platform::VNTError;
using Platform::VNTInstaller;
using Platform::VNTOperation;
using Phase = VNTInstaller::Phase;

// Counts callbacks instead of acting on them. done rises for an end of whatever kind: the
// notification test expects exactly 1 after success, failure and cancellation alike.
struct Delegate : InstallerViewControllerDelegate {
  int installs = 0, uninstalls = 0, done = 0;
  void installerViewControllerNeedsInstallation(InstallerViewController&) override { ++installs; }
  void installerViewControllerNeedsUninstallation(InstallerViewController&) override { ++uninstalls; }
  void installerViewControllerDidInstall(InstallerViewController&) override { ++done; }
};

// One row with its own environment, installer and operations. Members are destroyed in reverse
// order of declaration, so row, declared last, goes first, while the delegate it points to and the
// operations it may still observe exist. Keep row at the end when adding members.
struct Row {
  explicit Row(std::optional<std::string> name = "Synth.pkg", int64_t size = 1000,
               std::optional<std::string> latest = "2.0") {
    // Set before the row exists, so that the lists compared through titles() do not depend on the
    // default of this setting.
    t.env.defaults->setBool(VNTUserDefaultsKeyShowNotifications, true);
    installer->ID = "synth";
    installer->name = name;
    installer->publisher = Platform::VNTPublisher{"Vantrel Labs"};
    // Either value is enough to create a revision. Row(name, 1000, nullopt) gets one with a size
    // and no version, while Row(nullopt, 0, nullopt) leaves latestPublicRevision unset, which is a
    // different case for the row.
    if (latest || size) installer->latestPublicRevision = Platform::VNTRevision{size, latest};
    row = std::make_unique<InstallerViewController>(installer, MarketplaceServices{t.env.notifications, t.sdk, t.workspace, t.scheduler});
    row->delegate = &delegate;
    row->view();
  }
  // Starts a run as the SDK would: the overall operation and the first phase.
  std::shared_ptr<VNTOperation> start(Phase phase = Phase::Download) {
    // The two operations play different parts: the percentage and the bar come from phaseOp, while
    // a change on op makes the row refresh. Both are on the installer before monitoring starts, so
    // the row's first look at it already finds the running phase.
    installer->setOverallOperation(op);
    installer->setPhase(phase, phaseOp);
    row->monitorProgress(op);
    return op;
  }
  // isHidden() reports the widget's own hide flag, so it works although the row is never put on
  // screen. isVisible() would be false for every widget here, because it also needs shown parents.
  bool shown(QWidget* w) const { return !w->isHidden(); }
  // Joins title and body with "|", so one string checks both: "Error installing|" means a
  // notification with an empty body.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : t.center->scheduled) out.push_back(n->title + "|" + n->informativeText);
    return out;
  }

  VantrelTest::AppTestEnvironment t;
  std::shared_ptr<VNTInstaller> installer = std::make_shared<VNTInstaller>();
  std::shared_ptr<VNTOperation> op = std::make_shared<VNTOperation>();
  std::shared_ptr<VNTOperation> phaseOp = std::make_shared<VNTOperation>();
  Delegate delegate;
  std::unique_ptr<InstallerViewController> row;
};

TEST(InstallerViewControllerTest, ProgressDisplayFollowsThePhase) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // fraction is set on the phase operation and size becomes the size of the latest revision.
  // barValue is compared just for the cases where bar is true; elsewhere its 0 is a filler.
  struct Case {
    const char* name;
    Phase phase;
    double fraction;
    int64_t size;
    bool cancelled;
    const char* text;
    bool field;
    bool cancelWithoutHover, cancelOnHover;
    bool bar;
    int barValue;
  } cases[] = {
      {"queued", Phase::Download, 0, 1000, false, "QUEUED", true, false, true, false, 0},
      {"half", Phase::Download, 0.5, 1000, false, "50%", true, false, true, false, 0},
      {"NaN reads as queued", Phase::Download, nan, 1000, false, "QUEUED", true, false, true, false, 0},
      {"beyond 1 is clamped", Phase::Download, 1.7, 1000, false, "100%", true, false, true, false, 0},
      {"verify, 100 MiB", Phase::Verify, 0.25, 104'857'600, false, "VERIFYING", true, true, true, true, 25},
      {"verify, a byte less", Phase::Verify, 0.25, 104'857'599, false, "VERIFYING", true, true, true, false, 0},
      {"verify, NaN", Phase::Verify, nan, 104'857'600, false, "VERIFYING", true, true, true, true, 0},
      {"unpacking", Phase::Extract, 0.3, 1000, false, "UNPACKING", true, false, false, false, 0},
      {"installing", Phase::Install, 0.3, 1000, false, "INSTALLING", true, false, false, false, 0},
      {"cancelling", Phase::None, 0.3, 1000, true, "CANCELING", true, false, false, false, 0},
      {"installing beats cancelled", Phase::Install, 0.3, 1000, true, "INSTALLING", true, false, false, false, 0},
  };
  // The sizes in the verify cases sit on both sides of a limit: 100 × 1024 × 1024 = 104857600
  // bytes shows the bar, 104857599 does not. With the bar shown, a fraction of 0.25 gives the
  // value 25 and NaN gives 0. For downloads 1.7 is held at "100%", and NaN must not reach the text
  // as a number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Row r("Synth.pkg", c.size);
    r.phaseOp->setFractionCompleted(c.fraction);
    r.start(c.phase);
    // Cancelling has to come before the next line, whose progress change triggers the refresh that
    // reads the cancelled state. It does not end the monitoring: the row goes on showing
    // "CANCELING", or the install phase if that is running.
    if (c.cancelled) r.op->cancel();
    r.op->setFractionCompleted(0.1);  // the row refreshes on the overall operation's progress
    EXPECT_EQ(r.row->progressField()->text().toStdString(), c.text);
    EXPECT_EQ(r.shown(r.row->progressField()), c.field);
    // Checked before the pointer enters. Verifying shows the cancel button at once, a download
    // waits for the hover, and unpacking, installing and cancelling keep it hidden in both states.
    EXPECT_EQ(r.shown(r.row->cancelButton()), c.cancelWithoutHover);
    EXPECT_EQ(r.shown(r.row->progressBar()), c.bar);
    if (c.bar) {
      EXPECT_EQ(r.row->progressBar()->value(), c.barValue);
    }
    EXPECT_FALSE(r.shown(r.row->installButton()));
    EXPECT_FALSE(r.shown(r.row->uninstallButton()));
    // Hovering normally brings up the install button, so this also checks that a running operation
    // keeps it away.
    r.row->mouseEntered(*r.row->view());
    EXPECT_EQ(r.shown(r.row->cancelButton()), c.cancelOnHover);
    EXPECT_FALSE(r.shown(r.row->installButton()));
  }
  // A finished download hides the text and keeps it.
  Row r;
  // The first refresh writes "50%". Finishing phaseOp and moving op to 0.25 causes another
  // refresh, which hides the field but must leave the old text in it, neither "100%" nor empty.
  r.phaseOp->setFractionCompleted(0.5);
  r.start();
  r.op->setFractionCompleted(0.2);
  r.phaseOp->setFinished(true);
  r.op->setFractionCompleted(0.25);
  EXPECT_FALSE(r.shown(r.row->progressField()));
  EXPECT_EQ(r.row->progressField()->text(), "50%");
  // The cancel button asks the operation.
  r.row->onCancelButton();
  EXPECT_TRUE(r.op->isCancelled());
}

TEST(InstallerViewControllerTest, HowAnOperationEndsDecidesTheNotification) {
  // end is null where the outcome is settled before or at the call to monitorProgress. For the
  // others it is run on the monitored operation afterwards. An empty notifications list means that
  // the row must stay silent, as for the two cancellations.
  struct Case {
    const char* name;
    std::optional<std::string> productName;
    bool operation;           // false: none could be started
    bool failedBeforeMonitor;  // the operation already has an error
    bool finishedBeforeMonitor;
    std::function<void(VNTOperation&)> end;
    std::vector<std::string> notifications;
    std::vector<std::string> warnings;  // logged: what the error was, beyond its words
  } cases[] = {
      {"no operation", "Synth.pkg", false, false, false, nullptr, {"Error installing|"},
       {"Installation could not start: no operation"}},
      {"failed before monitoring", "Synth.pkg", true, true, false, nullptr, {"Error installing|Disk full"},
       {"Installation could not start: error domain X, code 5"}},
      {"finished before monitoring", "Synth.pkg", true, false, true, nullptr,
       {"Installation complete!|Synth has been successfully installed."}, {}},
      {"user cancelled", "Synth.pkg", true, false, false,
       [](VNTOperation& o) { o.setError(VNTError{Platform::kNSCocoaErrorDomain, 3072, "Cancelled"}); }, {}, {}},
      {"finished and cancelled", "Synth.pkg", true, false, false,
       [](VNTOperation& o) {
         // The order matters: setFinished(true) on an operation that is not cancelled counts as
         // success, as the "finished" case shows, and the row would announce a completed
         // installation before the cancel arrived.
         o.cancel();
         o.setFinished(true);
       },
       {}, {}},
      {"other error", "Synth.pkg", true, false, false,
       [](VNTOperation& o) { o.setError(VNTError{"VNTFrameworkErrorDomain", 3072, "Checksum wrong"}); },
       {"Error downloading|Checksum wrong"}, {"Installation failed: error domain VNTFrameworkErrorDomain, code 3072"}},
      {"finished", "Synth.pkg", true, false, false, [](VNTOperation& o) { o.setFinished(true); },
       {"Installation complete!|Synth has been successfully installed."}, {}},
      {"finished, unnamed", std::nullopt, true, false, false, [](VNTOperation& o) { o.setFinished(true); },
       {"Installation complete!|- has been successfully installed."}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Row r(c.productName);
    // Created after the row and before the operation is touched, so that it covers everything
    // logged from the start of the run to its end.
    VantrelTest::LogCapture capture;
    // These two settle the outcome before the row observes anything, so no later change will tell
    // it. monitorProgress has to look at the state it is given and report the end itself.
    if (c.failedBeforeMonitor) r.op->setError(VNTError{"X", 5, "Disk full"});
    if (c.finishedBeforeMonitor) r.op->setFinished(true);
    if (c.operation) {
      r.start();
    } else {
      // A null operation stands for one that could not be started. It still counts as an end: one
      // notification without a body, one warning and one call to the delegate.
      r.row->monitorProgress(nullptr);
    }
    if (c.end) {
      // The row must still be busy here. Without this check a row that reported its end too early
      // would pass the final count of 1 as well.
      EXPECT_EQ(r.row->operation(), r.op);
      EXPECT_EQ(r.delegate.done, 0);
      c.end(*r.op);
      // For the error cases this is a finish after a failure, which must not add "Installation
      // complete!" to the list or raise done to 2.
      r.op->setFinished(true);  // a second report after the end changes nothing
    }
    EXPECT_EQ(r.titles(), c.notifications);
    std::vector<std::string> warnings;
    for (const auto& line : capture.finish())
      if (line.level == "WARN") warnings.push_back(line.text);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(r.delegate.done, 1);
    // The row has to let go of the operation and remove its observers at the end; otherwise the
    // next run would be ignored as a second operation, and the old one could still call into the
    // row.
    EXPECT_FALSE(r.row->operation());
    EXPECT_EQ(r.op->observationCount(), 0u);
    // Idle again: the buttons come back under the pointer.
    r.installer->setPhase(Phase::None, nullptr);
    r.row->mouseEntered(*r.row->view());
    EXPECT_TRUE(r.shown(r.row->installButton()));
    EXPECT_FALSE(r.shown(r.row->progressField()));
  }
  // While monitoring, another operation is ignored.
  Row r;
  r.start();
  auto other = std::make_shared<VNTOperation>();
  // Replacing the operation would leave the first one without an observer and its end unreported.
  // The second must not even be observed.
  r.row->monitorProgress(other);
  EXPECT_EQ(r.row->operation(), r.op);
  EXPECT_EQ(other->observationCount(), 0u);
}

TEST(InstallerViewControllerTest, VersionFieldsAndNamePosition) {
  // The main line shows the installed version, else the latest one, else 0.0. The latest line
  // depends on the isUpdate flag and not on a comparison: "1.0" against "2.0" hides it when the
  // row is marked up to date, and an update without a known latest version reads "Latest: 0.0".
  struct Case {
    const char* name;
    std::optional<std::string> installed, latest;
    bool isUpdate, isUpToDate;
    const char* version;
    const char* latestLine;  // null: hidden
    int namePosition;
  } cases[] = {
      {"nothing known", std::nullopt, std::nullopt, false, false, "Version: 0.0", nullptr, 24},
      {"not installed", std::nullopt, "2.0", false, false, "Version: 2.0", nullptr, 24},
      {"update", "1.0", "2.0", true, false, "Version: 1.0", "Latest: 2.0", 16},
      {"update without latest", "1.0", std::nullopt, true, false, "Version: 1.0", "Latest: 0.0", 16},
      {"installed", "1.0", "2.0", false, true, "Version: 1.0", nullptr, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Row r("Synth.pkg", 1000, c.latest);
    // Set after the row was built, so the row must pick the value up from the installer's change
    // rather than from its constructor.
    r.installer->setInstalledVersionString(c.installed);
    r.row->setIsUpdate(c.isUpdate);
    r.row->setIsUpToDate(c.isUpToDate);
    EXPECT_EQ(r.row->versionField()->text().toStdString(), c.version);
    EXPECT_EQ(r.shown(r.row->latestVersionField()), c.latestLine != nullptr);
    if (c.latestLine) {
      EXPECT_EQ(r.row->latestVersionField()->text().toStdString(), c.latestLine);
    }
    EXPECT_EQ(r.row->namePosition(), c.namePosition);
    // Compares the real widget as well as the reported number: the name sits at 24 when alone and
    // moves up to 16 to make room for the latest line.
    EXPECT_EQ(r.row->nameField()->y(), c.namePosition);
  }
  // An update moved to INSTALLED hides the latest line; an installed version
  // that changes is shown at once.
  Row r;
  r.installer->setInstalledVersionString("1.0");
  r.row->setIsUpdate(true);
  EXPECT_TRUE(r.shown(r.row->latestVersionField()));
  r.row->setIsUpdate(false);
  r.row->setIsUpToDate(true);
  EXPECT_FALSE(r.shown(r.row->latestVersionField()));
  r.installer->setInstalledVersionString("2.0");
  EXPECT_EQ(r.row->versionField()->text(), "Version: 2.0");
}

// A picture decoded after the row was made replaces the tile it showed.
TEST(InstallerViewControllerTest, APictureDecodedLaterReplacesTheTile) {
  Row r;
  // The null pixmap shows that nothing was there before, so the 120 × 96 size below can come from
  // the new picture alone.
  EXPECT_TRUE(r.row->iconView()->pixmap().isNull());
  QImage picture(120, 96, QImage::Format_RGB32);
  picture.fill(Qt::red);
  r.installer->setImage(picture);
  EXPECT_EQ(r.row->iconView()->pixmap().size(), QSize(120, 96));
}

TEST(InstallerViewControllerTest, UnnamedProductWithoutRevision) {
  Row r(std::nullopt, 0, std::nullopt);
  // r.row was built while the publisher was still set, so a second row is made from the stripped
  // installer. It gets empty services and view() is never called on it: construction alone must
  // fill the fields and need none of the services.
  r.installer->publisher.reset();
  InstallerViewController row(r.installer, {});
  EXPECT_EQ(row.nameField()->text(), "-");
  EXPECT_EQ(row.nameField()->toolTip(), "-");
  EXPECT_EQ(row.manufacturerField()->text(), "");
  EXPECT_EQ(row.sizeField()->text(), "");
  EXPECT_EQ(row.versionField()->text(), "Version: 0.0");
  EXPECT_TRUE(row.progressBar()->isHidden());
  // Known ones show their publisher and size.
  Row named;
  EXPECT_EQ(named.row->nameField()->text(), "Synth.pkg");
  EXPECT_EQ(named.row->manufacturerField()->text(), "Vantrel Labs");
  EXPECT_FALSE(named.row->sizeField()->text().isEmpty());
}

TEST(InstallerViewControllerTest, ButtonsBySectionAndClicks) {
  // event is the "Action" that a click on the install button reports. It follows the update flag,
  // so an update is recorded as "Update" although the same handler runs.
  struct Case {
    const char* name;
    bool isUpdate, isUpToDate;
    const char* installImage;  // null: hidden on hover
    bool uninstallOnHover;
    const char* event;
  } cases[] = {
      {"not installed", false, false, "marketplace_install_inactive", false, "Install"},
      {"update", true, false, "marketplace_update_inactive", true, "Update"},
      {"installed", false, true, nullptr, true, "Install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Row r;
    r.row->setIsUpdate(c.isUpdate);
    r.row->setIsUpToDate(c.isUpToDate);
    EXPECT_FALSE(r.shown(r.row->installButton()));
    EXPECT_FALSE(r.shown(r.row->uninstallButton()));
    r.row->mouseEntered(*r.row->view());
    EXPECT_EQ(r.shown(r.row->installButton()), c.installImage != nullptr);
    if (c.installImage) {
      // Compared as QImage because QPixmap has no comparison of its own; QImage compares the
      // contents.
      EXPECT_EQ(r.row->installButton()->defaultImage().toImage(), vnt_imageNamed(c.installImage).toImage());
    }
    EXPECT_EQ(r.shown(r.row->uninstallButton()), c.uninstallOnHover);
    if (c.isUpToDate) {
      EXPECT_EQ(r.row->uninstallButton()->defaultImage().toImage(),
                vnt_imageNamed("marketplace_uninstall_inactive").toImage());
      // An installed row offers no installation, so its install button must not keep a hover
      // picture from an earlier state.
      EXPECT_TRUE(r.row->installButton()->mouseOverImage().isNull());
    }
    r.row->mouseExited(*r.row->view());
    EXPECT_FALSE(r.shown(r.row->installButton()));
    // The handlers are called directly, after the pointer has left, so the result does not depend
    // on a visible button. Each click must tell the delegate once and record one event, in this
    // order.
    r.row->onInstallButton();
    r.row->onUninstallButton();
    EXPECT_EQ(r.delegate.installs, 1);
    EXPECT_EQ(r.delegate.uninstalls, 1);
    ASSERT_EQ(r.t.sdk->events.size(), 2u);
    EXPECT_EQ(r.t.sdk->events[0].attributes.at("Action"), c.event);
    EXPECT_EQ(r.t.sdk->events[1].attributes.at("Action"), "Uninstall");
  }
}

}  // namespace
