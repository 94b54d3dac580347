/*
 * Shows one installer as a fixed-size marketplace row with its name, versions, publisher and size,
 * and with buttons that appear under the mouse. It observes the installer from construction to
 * destruction, and an operation from monitorProgress until that operation ends. Hovering, mode
 * changes and progress lead to __updateProgressField, which works out afresh what to show from the
 * installer's stage and the hover flag. Install and uninstall clicks go to the delegate, a cancel
 * click straight to the operation. The outcome comes back through observation, and
 * __operationEnded notifies the user, stops observing and tells the delegate.
 */
#include "app/views/InstallerViewController.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

#include "app/ByteCountFormatter.h"
#include "app/Images.h"
#include "app/Localized.h"
#include "app/VNTLabel.h"
#include "app/VNTLogEvent.h"

namespace Vantrel {
namespace {

inline constexpr QColor kInstallerRowGrey(233, 233, 233);
inline constexpr QColor kInstallerBorderGrey(206, 206, 206);
inline constexpr QColor kInstallerTextGrey(151, 151, 151);
inline constexpr QColor kNameInk(60, 60, 60);
inline constexpr int kInstallerRowWidth = kMarketplaceRowWidth;
inline constexpr int kInstallerRight = kInstallerRowWidth - 16;  // the right edge of the contents
inline constexpr int kNameWithLatest = 16;
inline constexpr int kNameWithoutLatest = 24;
// Adding and removing the operation's observers both loop over this list, so a key added here is
// registered and released in step.
inline constexpr const char* kOperationKeys[] = {"finished", "error", "fractionCompleted"};
// Observation contexts.
inline constexpr char kInstallerContext = 0;
// Contexts are told apart by address, not by value, so each kind of observation needs its own
// variable although they all hold 0.
inline constexpr char kImageContext = 0;
inline constexpr char kOperationContext = 0;
inline constexpr const char* kLogCategory = "InstallerViewController";

// "Synth.pkg" -> "Synth"; a name without an extension stays as it is.
std::string withoutExtension(const std::string& name) {
  // A leading dot (".pkg") or a trailing one ("Synth.") does not start an extension, so such names
  // are returned whole.
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
  const std::string ext = name.substr(dot + 1);
  // A space or slash after the last dot means ordinary text: "Vol. 2" keeps its " 2".
  if (ext.find_first_of(" /") != std::string::npos) return name;
  return name.substr(0, dot);
}

// The hover picture also serves as the clicked one, so the button does not change its look while
// pressed.
void setImages(VNTButton& b, const char* rest, const char* hover) {
  b.setDefaultImage(vnt_imageNamed(rest));
  const QPixmap over = vnt_imageNamed(hover);
  b.setMouseOverImage(over);
  b.setClickedImage(over);
}

}  // namespace

// NaN is tested first because std::clamp would hand it through, and the callers turn the result
// into a percentage. 1.2 becomes 1 and -0.1 becomes 0.
double clampedFraction(double f) { return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0); }

// Observation starts before the view exists. Changes that arrive until then are not drawn;
// loadView reads the installer's current values instead.
InstallerViewController::InstallerViewController(Installer installer, MarketplaceServices services)
    : installer_(std::move(installer)), services_(std::move(services)) {
  if (installer_) installer_->addObserver(this, "installedVersionString", 0, &kInstallerContext);
  if (installer_) installer_->addObserver(this, "image", 0, &kImageContext);
}

// The delegate is cleared first so that nothing during teardown reports to it. The observers must
// go while installer_ and operation_ are still held, with the same contexts they were added with.
InstallerViewController::~InstallerViewController() {
  delegate = nullptr;
  if (installer_) installer_->removeObserver(this, "installedVersionString", &kInstallerContext);
  if (installer_) installer_->removeObserver(this, "image", &kImageContext);
  __stopMonitoringOperation();
}

QWidget* InstallerViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("InstallerViewController");
  view->setFixedSize(kInstallerRowWidth, kMarketplaceRowHeight);
  view->setBackgroundColor(kInstallerRowGrey);
  backgroundBorder_ = new VNTView(view);
  backgroundBorder_->setGeometry(6, 4, kInstallerRowWidth - 12, kMarketplaceRowHeight - 8);
  backgroundBorder_->setBackgroundColor(kInstallerBorderGrey);
  backgroundView_ = new VNTView(backgroundBorder_);
  backgroundView_->setGeometry(1, 1, backgroundBorder_->width() - 2, backgroundBorder_->height() - 2);
  backgroundView_->setBackgroundColor(Qt::white);
  // The two background layers cover most of the row, so they let mouse events through to the view
  // beneath them.
  for (QWidget* w : {static_cast<QWidget*>(backgroundBorder_), static_cast<QWidget*>(backgroundView_)})
    w->setAttribute(Qt::WA_TransparentForMouseEvents);

  iconView_ = new QLabel(view);
  iconView_->setGeometry(18, 24, 60, 60);
  iconView_->setScaledContents(true);
  iconView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Without an image yet the icon stays empty until the observer of "image" fills it.
  if (installer_ && !installer_->image.isNull()) iconView_->setPixmap(QPixmap::fromImage(installer_->image));

  const Platform::VNTInstaller* inst = installer_.get();
  nameField_ = vnt_rowLabel(view, 13, kNameInk, true);
  const QString name = inst && inst->name ? QString::fromStdString(*inst->name) : QStringLiteral("-");
  nameField_->setText(name);
  vnt_setPlainToolTip(nameField_, name);
  // The name has to receive mouse events itself, or its tooltip would not appear.
  nameField_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  versionField_ = vnt_rowLabel(view, 11, kInstallerTextGrey);
  latestVersionField_ = vnt_rowLabel(view, 11, QColor(242, 103, 35));
  manufacturerField_ = vnt_rowLabel(view, 11, kInstallerTextGrey);
  manufacturerField_->setText(inst && inst->publisher ? QString::fromStdString(inst->publisher->name) : QString());
  sizeField_ = vnt_rowLabel(view, 11, kInstallerTextGrey);
  sizeField_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  sizeField_->setGeometry(kInstallerRight - 124, 16, 124, 14);
  if (inst && inst->latestPublicRevision)
    sizeField_->setText(QString::fromStdString(sizeFormatWithInt(inst->latestPublicRevision->contentLength)));

  progressField_ = vnt_rowLabel(view, 12, kInstallerTextGrey);
  progressField_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  progressField_->setGeometry(kInstallerRight - 20 - 126, 46, 126, 16);
  progressBar_ = new QProgressBar(view);
  // Matches the value __updateProgressField sets, a fraction from 0 to 1 times 100.
  progressBar_->setRange(0, 100);
  progressBar_->setTextVisible(false);
  progressBar_->setGeometry(90, 88, kInstallerRight - 90, 6);

  installButton_ = new VNTButton(view);
  installButton_->setGeometry(kInstallerRight - 84, 44, 84, 20);
  installButton_->action = [this](VNTButton&) { onInstallButton(); };
  uninstallButton_ = new VNTButton(view);
  uninstallButton_->setGeometry(kInstallerRight - 84, 70, 84, 20);
  uninstallButton_->action = [this](VNTButton&) { onUninstallButton(); };
  setImages(*uninstallButton_, "marketplace_uninstall_inactive", "marketplace_uninstall_mouseover");
  cancelButton_ = new VNTButton(view);
  cancelButton_->setGeometry(kInstallerRight - 15, 46, 15, 15);
  cancelButton_->setDefaultImage(vnt_imageNamed("queue_button_cancel_inactive"));
  cancelButton_->setMouseOverImage(vnt_imageNamed("queue_button_cancel_active"));
  cancelButton_->action = [this](VNTButton&) { onCancelButton(); };
  // Shown only under the mouse, so never given the focus by a click: a focused
  // button that hides hands the focus on to the table, which then moves its
  // current row and scrolls the list away from where the user was.
  for (VNTButton* b : {installButton_.data(), uninstallButton_.data(), cancelButton_.data()}) b->setFocusPolicy(Qt::TabFocus);
  installButton_->hide();
  uninstallButton_->hide();
  cancelButton_->hide();
  progressField_->hide();
  progressBar_->hide();

  __updateVersionFields();
  view->trackMouseWithOwner(this);  // the tracking area, then the buttons (which refresh the progress)
  __setInstallUpdateButtons();
  return view;
}

void InstallerViewController::setIsUpdate(bool v) {
  isUpdate_ = v;
  __setInstallUpdateButtons();
  __updateVersionFields();
}

void InstallerViewController::setIsUpToDate(bool v) {
  isUpToDate_ = v;
  __setInstallUpdateButtons();
  __updateVersionFields();
}

void InstallerViewController::__updateVersionFields() {
  // loadView sets nameField_ before it calls this method, so the view is not loaded again from
  // inside its own loading.
  if (!nameField_) view();
  const auto& inst = *installer_;
  const std::string latest = inst.latestPublicRevision && inst.latestPublicRevision->displayVersion
                                 ? *inst.latestPublicRevision->displayVersion
                                 : "0.0";
  const auto& installed = inst.installedVersionString();
  // The second line needs both an installed version and update mode. With 1.2 installed and 1.3
  // published, an update row reads "Version: 1.2" and "Latest: 1.3"; with nothing installed it
  // reads "Version: 1.3", or "0.0" when no published version is known.
  const bool showLatest = installed && isUpdate_;
  versionField_->setText(QString::fromStdString(localizedFormat("Version: %@", installed ? *installed : latest)));
  latestVersionField_->setText(showLatest ? QString::fromStdString(localizedFormat("Latest: %@", latest))
                                          : QString());
  latestVersionField_->setVisible(showLatest);
  __setConstraintsToShowLatestVersion(showLatest);
}

// Moves the text block up to make room for the extra line. With it the name, version, latest and
// manufacturer labels start at 16, 36, 50 and 64; without it the name, version and manufacturer
// start at 24, 44 and 58.
void InstallerViewController::__setConstraintsToShowLatestVersion(bool show) {
  namePosition_ = show ? kNameWithLatest : kNameWithoutLatest;
  const int p = namePosition_;
  nameField_->setGeometry(90, p, kInstallerRight - 84 - 96, 18);
  versionField_->setGeometry(90, p + 20, 160, 14);
  latestVersionField_->setGeometry(90, p + 34, 160, 14);
  manufacturerField_->setGeometry(90, p + (show ? 48 : 34), 160, 14);
}

void InstallerViewController::createTrackingArea() {
  if (VNTView* v = rowView()) v->trackMouseWithOwner(this);
  __updateProgressField();
}

// Picks the pictures, with up-to-date taking precedence over update. Which buttons are visible is
// left to __updateProgressField at the end.
void InstallerViewController::__setInstallUpdateButtons() {
  if (!installButton_) view();
  if (isUpToDate_) {
    installButton_->setMouseOverImage(QPixmap());
    setImages(*uninstallButton_, "marketplace_uninstall_inactive", "marketplace_uninstall_mouseover");
  } else if (isUpdate_) {
    setImages(*installButton_, "marketplace_update_inactive", "marketplace_update_mouseover");
  } else {
    setImages(*installButton_, "marketplace_install_inactive", "marketplace_install_mouseover");
  }
  __updateProgressField();
}

void InstallerViewController::__updateProgressField() {
  if (!progressField_) return;
  const auto& inst = *installer_;
  // Both conditions are needed: an installer at work whose operation this row does not monitor is
  // drawn as idle.
  if (operation_ && inst.operationInProgress()) {
    installButton_->hide();
    uninstallButton_->hide();
    QString text;
    bool field = true, cancel = false, bar = false;
    double barValue = 0;
    // The order of the tests decides what is shown. An install, verify or extract stage wins over
    // a cancelled operation, so "CANCELING" appears only when none of those stages is present.
    if (inst.installOperation()) {
      text = "INSTALLING";
    } else if (const auto& verify = inst.verifyOperation()) {
      text = "VERIFYING";
      // Verifying offers the cancel button without hovering; while queued or downloading it
      // appears only under the mouse.
      cancel = true;
      // An unknown size counts as 0 when deciding whether the file is large enough for a bar.
      const int64_t size = inst.latestPublicRevision ? inst.latestPublicRevision->contentLength : 0;
      bar = size >= kVerifyBarMinimumBytes;
      barValue = clampedFraction(verify->fractionCompleted()) * 100;
    } else if (inst.extractOperation()) {
      text = "UNPACKING";
    } else if (operation_->isCancelled()) {
      text = "CANCELING";
    } else if (inst.downloadOperation() && inst.downloadOperation()->isFinished()) {
      // The download is done but no later stage has begun. The field is hidden for this gap and
      // keeps its text.
      text = progressField_->text();
      field = false;
    } else {
      const auto& download = inst.downloadOperation();
      const double f = download ? clampedFraction(download->fractionCompleted()) : 0;
      // A fraction of 0.426 shows "43%". Exactly 0, or no download yet, shows "QUEUED".
      text = download && f > 0 ? QString::asprintf("%.f%%", f * 100) : QStringLiteral("QUEUED");
      cancel = mousedOver_;
    }
    progressField_->setText(text);
    progressField_->setVisible(field);
    cancelButton_->setVisible(cancel);
    if (bar) progressBar_->setValue(int(std::lround(barValue)));
    progressBar_->setVisible(bar);
    return;
  }
  progressField_->hide();
  progressBar_->hide();
  // Under the mouse, a row that is neither an update nor up to date offers install alone, an
  // update offers both buttons, and an up-to-date row offers uninstall alone.
  installButton_->setVisible(mousedOver_ && !isUpToDate_);
  uninstallButton_->setVisible(mousedOver_ && (isUpdate_ || isUpToDate_));
  cancelButton_->hide();
}

void InstallerViewController::onInstallButton() {
  if (services_.sdk) VNTLogEvent::logButtonClicked(*services_.sdk, isUpdate_ ? "Update" : "Install");
  if (delegate) delegate->installerViewControllerNeedsInstallation(*this);
}

void InstallerViewController::onUninstallButton() {
  if (delegate) delegate->installerViewControllerNeedsUninstallation(*this);
  if (services_.sdk) VNTLogEvent::logButtonClicked(*services_.sdk, "Uninstall");
}

void InstallerViewController::onCancelButton() {
  // This just requests the cancellation. The row keeps monitoring until the operation reports its
  // end, and __operationEnded then cleans up.
  if (operation_) operation_->cancel();
}

void InstallerViewController::mouseEntered(QWidget&) {
  mousedOver_ = true;
  __updateProgressField();
}

void InstallerViewController::mouseExited(QWidget&) {
  mousedOver_ = false;
  __updateProgressField();
}

// The title is a key that gets localized here, while the text is passed on as given, so callers
// localize it themselves. Without a notification service nothing is shown.
void InstallerViewController::__notify(const std::string& title, const std::string& text) {
  if (services_.notifications)
    services_.notifications->vnt_scheduledNotificationWithTitle(localized(title.c_str()).toStdString(), text);
}

// Takes one operation at a time: a call made while another is monitored is ignored. A null
// operation, or one that already has an error, is reported and not kept, so the row stays idle and
// can take another.
void InstallerViewController::monitorProgress(Operation op) {
  if (operation_) return;
  view();
  if (!op || op->error()) {
    // The notice tells the user; the log keeps what support needs to tell errors apart.
    if (op)
      Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kLogCategory,
                             "Installation could not start: error domain %s, code %d", op->error()->domain.c_str(),
                             op->error()->code);
    else
      Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kLogCategory, "Installation could not start: no operation");
    __notify("Error installing", op ? op->error()->localizedDescription : std::string());
    __updateProgressField();
    // The delegate is told on failure too, so this call means the attempt is over, not that it
    // succeeded.
    if (delegate) delegate->installerViewControllerDidInstall(*this);
    return;
  }
  operation_ = std::move(op);
  for (const char* key : kOperationKeys) operation_->addObserver(this, key, 0, &kOperationContext);
  // One that ended before we looked sends no further change: its end is handled now.
  if (operation_->isFinished()) return __operationEnded();
  __updateProgressField();
}

// Does nothing when no operation is monitored. The observers are removed before the pointer is
// dropped, since afterwards the operation could no longer be reached.
void InstallerViewController::__stopMonitoringOperation() {
  if (!operation_) return;
  for (const char* key : kOperationKeys) operation_->removeObserver(this, key, &kOperationContext);
  operation_.reset();
}

void InstallerViewController::__operationEnded() {
  // This copy keeps the operation alive through the method, although __stopMonitoringOperation
  // releases the member and the call may come from the operation's own change notice.
  const Operation op = operation_;
  if (const auto& error = op->error()) {
    // The user's own cancellation arrives as an error too, but gets neither a log line nor a
    // notice.
    const bool userCancelled = error->domain == Platform::kNSCocoaErrorDomain && error->code == Platform::kNSUserCancelledError;
    if (!userCancelled) {
      Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kLogCategory,
                             "Installation failed: error domain %s, code %d", error->domain.c_str(), error->code);
      __notify("Error downloading", error->localizedDescription);
    }
  } else if (op->isFinished() && !op->isCancelled()) {
    // "Synth.pkg" is announced as "Synth", and an installer without a name as "-".
    const std::string name = installer_->name ? withoutExtension(*installer_->name) : "-";
    __notify("Installation complete!", localizedFormat("%@ has been successfully installed.", name));
  }
  // Monitoring stops before the row is redrawn, so the redraw takes the idle branch. The delegate
  // comes last and finds the row ready for another operation.
  __stopMonitoringOperation();
  __updateProgressField();
  if (delegate) delegate->installerViewControllerDidInstall(*this);
}

void InstallerViewController::observeValueForKeyPath(const std::string& keyPath, Platform::Observable& object,
                                                     const Platform::KeyValueChange&, const void* context) {
  if (context == &kImageContext && &object == installer_.get()) {
    // A null image leaves the present icon in place.
    if (iconView_ && !installer_->image.isNull()) iconView_->setPixmap(QPixmap::fromImage(installer_->image));
    return;
  }
  if (context == &kInstallerContext && &object == installer_.get()) {
    if (nameField_) __updateVersionFields();
    return;
  }
  // Drops changes from an operation that is no longer monitored. If both "error" and "finished"
  // change, the first one ends the monitoring and the second stops here, so the user is notified
  // once.
  if (context != &kOperationContext || !operation_ || &object != operation_.get()) return;
  if (keyPath == "fractionCompleted") return __updateProgressField();
  if (keyPath == "finished" || keyPath == "error") __operationEnded();
}

}  // namespace Vantrel
