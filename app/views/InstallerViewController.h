#pragma once
// One row of the marketplace's installers list: a product the user owns, with
// its name, publisher, size and versions, the install, update, uninstall and
// cancel buttons under the pointer, and while an install runs its phase or
// percentage. When the monitored operation ends the row posts one notification
// (none for a cancel) and tells its delegate.
//
// The row keeps the installer it was made with and observes its
// "installedVersionString" and "image" (a picture decoded after the row was
// made replaces the tile); while monitoring it observes the operation's
// "finished", "error" and "fractionCompleted". Fractions that are NaN or
// outside 0..1 are read clamped. Main thread only; the delegate is unretained.
#include <QPointer>

#include <memory>

#include "app/RowViewController.h"
#include "app/views/MarketplaceServices.h"

#include <QLabel>
#include <QProgressBar>

namespace Vantrel {

class InstallerViewController;

class InstallerViewControllerDelegate : public DelegateTarget {
 public:
  virtual ~InstallerViewControllerDelegate() = default;
  virtual void installerViewControllerNeedsInstallation(InstallerViewController& row) = 0;
  virtual void installerViewControllerNeedsUninstallation(InstallerViewController& row) = 0;
  virtual void installerViewControllerDidInstall(InstallerViewController& row) = 0;
};

inline constexpr int kMarketplaceRowHeight = 111;
// The marketplace's rows leave room for the list's scroll bar in the pane.
inline constexpr int kMarketplaceRowWidth = 344;
// From this size on the verify phase shows its bar (100 MiB).
inline constexpr int64_t kVerifyBarMinimumBytes = 104'857'600;

class InstallerViewController : public RowViewController,
                                public VNTMouseTrackingOwner,
                                public Platform::KeyValueObserver {
 public:
  using Installer = std::shared_ptr<Platform::VNTInstaller>;
  using Operation = std::shared_ptr<Platform::VNTOperation>;

  // initWithInstaller:
  InstallerViewController(Installer installer, MarketplaceServices services);
  ~InstallerViewController() override;

  const Installer& installer() const { return installer_; }
  const Operation& operation() const { return operation_; }
  Unretained<InstallerViewControllerDelegate> delegate;
  bool isUpdate() const { return isUpdate_; }
  void setIsUpdate(bool v);
  bool isUpToDate() const { return isUpToDate_; }
  void setIsUpToDate(bool v);
  bool mousedOver() const { return mousedOver_; }

  // Starts following `operation` (none: the install could not start).
  void monitorProgress(Operation operation);
  void createTrackingArea();

  void onInstallButton();
  void onUninstallButton();
  void onCancelButton();

  // The row's parts (the view loads on first use).
  QLabel* nameField() { return view(), nameField_.data(); }
  QLabel* versionField() { return view(), versionField_.data(); }
  QLabel* latestVersionField() { return view(), latestVersionField_.data(); }
  QLabel* manufacturerField() { return view(), manufacturerField_.data(); }
  QLabel* sizeField() { return view(), sizeField_.data(); }
  QLabel* progressField() { return view(), progressField_.data(); }
  QLabel* iconView() { return view(), iconView_.data(); }
  VNTButton* installButton() { return view(), installButton_.data(); }
  VNTButton* uninstallButton() { return view(), uninstallButton_.data(); }
  VNTButton* cancelButton() { return view(), cancelButton_.data(); }
  QProgressBar* progressBar() { return view(), progressBar_.data(); }
  // The top of the name above the row's top (16 with the latest line, else 24).
  int namePosition() const { return namePosition_; }

  // VNTMouseTrackingOwner
  void mouseEntered(QWidget&) override;
  void mouseExited(QWidget&) override;
  void mouseMoved(QWidget&, QPoint) override {}
  // KeyValueObserver
  void observeValueForKeyPath(const std::string& keyPath, Platform::Observable& object,
                              const Platform::KeyValueChange& change, const void* context) override;

 protected:
  QWidget* loadView() override;

 private:
  void __updateVersionFields();
  void __updateProgressField();
  void __setInstallUpdateButtons();
  void __setConstraintsToShowLatestVersion(bool show);
  void __stopMonitoringOperation();
  void __operationEnded();
  void __notify(const std::string& title, const std::string& text);

  Installer installer_;
  MarketplaceServices services_;
  Operation operation_;
  bool isUpdate_ = false;
  bool isUpToDate_ = false;
  bool mousedOver_ = false;
  int namePosition_ = 24;
  QPointer<QLabel> nameField_, versionField_, latestVersionField_, manufacturerField_, sizeField_, progressField_,
      iconView_;
  QPointer<VNTButton> installButton_, uninstallButton_, cancelButton_;
  QPointer<QProgressBar> progressBar_;
  QPointer<VNTView> backgroundView_, backgroundBorder_;
};

// A fraction as the rows show it: NaN reads as 0, the rest is clamped to 0..1.
double clampedFraction(double fraction);

}  // namespace Vantrel
