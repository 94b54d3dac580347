#pragma once
// Rows shared by the popover's lists. Every row's view is a VNTView.
//
// RowViewController: base of the content rows, light (grey 250) or dark
// (grey 233) background. ListDividerViewController: a section header (34 high)
// with a label and, for the marketplace's "NEW" and "UPDATES" sections, an
// install-all or update-all button; the type must be set before the view
// loads. ListSeparatorViewController: a thin spacer row (6 high).
// Main thread only; the delegate is unretained.
#include <QPointer>

#include <cstdint>

#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/VNTView.h"
#include "app/ViewController.h"

class QLabel;

namespace Vantrel {

inline constexpr int kListDividerRowHeight = 34;
inline constexpr int kListSeparatorRowHeight = 6;

class RowViewController : public ViewController {
 public:
  void setDarkBackground(bool dark);
  bool darkBackground() const { return darkBackground_; }
  VNTView* rowView() { return dynamic_cast<VNTView*>(view()); }

 protected:
  QWidget* loadView() override { return new VNTView; }

 private:
  bool darkBackground_ = false;
};

enum ListDividerType : uint64_t {
  ListDividerTypeToday = 1,
  ListDividerTypeYesterday = 2,
  ListDividerTypeThisWeek = 3,
  ListDividerTypeLastWeek = 4,
  ListDividerTypeEarlier = 5,
  ListDividerTypeNew = 6,
  ListDividerTypeUpdates = 7,
  ListDividerTypeInstalled = 8,
  ListDividerTypeNotInstalled = 9,
};

class ListDividerViewController;

class ListDividerViewControllerDelegate : public DelegateTarget {
 public:
  virtual ~ListDividerViewControllerDelegate() = default;
  virtual void listDividerViewControllerHadButtonClick(ListDividerViewController& header, VNTButton& button) = 0;
};

class ListDividerViewController : public ViewController {
 public:
  ~ListDividerViewController() override;
  uint64_t type() const { return type_; }
  // Shown only when set before the view loads.
  void setType(uint64_t type) { type_ = type; }
  Unretained<ListDividerViewControllerDelegate> delegate;

  QLabel* label() const { return label_; }
  VNTButton* button() const { return button_; }
  // The button's action.
  void buttonClicked(VNTButton& sender);

 protected:
  QWidget* loadView() override;

 private:
  void __setLabelText();
  void __updateButton();

  uint64_t type_ = 0;
  QPointer<QLabel> label_;
  QPointer<VNTButton> button_;
};

class ListSeparatorViewController : public ViewController {
 protected:
  QWidget* loadView() override;
};

}  // namespace Vantrel
