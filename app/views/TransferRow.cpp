/*
 * Draws one transfer as four table cells (type, status, name, size) and passes clicks on its
 * cancel, pause, resume and retry buttons to the delegate. The static helpers reduce a transfer to
 * codes and texts, and lookOf gathers what the cells depend on. The constructor and the setters
 * for selection and the cancel button go through __createViews, which replaces all four cells;
 * setTransfer does so only when the look differs, and otherwise just refreshes the percentage.
 * Hovering changes only which controls of the size cell are visible.
 */
#include "app/views/TransferRow.h"

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/AppFlavor.h"
#include "app/ByteCountFormatter.h"
#include "app/Images.h"
#include "app/VNTLabel.h"
#include "platform/ui/ViewAdditions.h"

namespace Vantrel {
namespace {

inline constexpr QColor kDarkCell(233, 233, 233);
inline constexpr QColor kLightCell(250, 250, 250);
inline constexpr QColor kGreyText(151, 151, 151);
inline constexpr int kIconSize = 15;
inline constexpr const char* kInvalidTableView =
    "Invalid tableView: TransferRow must be initialized with a tableView with four columns for type, status, name, "
    "and size, in that order.";

void checkTable(const Platform::RowTable& table) {
  if (table.columns().size() != 4) throw std::logic_error(kInvalidTableView);
}

// Cells go later, not now: a click on one of their buttons may be what rebuilds
// the row. They stay where the table put them until then: taking a widget out
// of its window walks every widget of that window.
void release(QPointer<VNTView>& cell) {
  if (cell) {
    cell->hide();
    cell->deleteLater();
  }
  // Cleared at once because the widget lives on until the event loop deletes it, and a QPointer
  // would stay set until then.
  cell = nullptr;
}

}  // namespace

// The subtype is tested first, so a transfer of type 1 with subtype 2 is an auto revision, not an
// upload. Any type other than 1 counts as a download.
int TransferRow::typeCode(const Platform::VNTTransfer& t) {
  if (t.subType == 2) return kTransferTypeAutoRevision;
  return t.type == 1 ? kTransferTypeUpload : kTransferTypeDownload;
}

// Pausing plays no part: a transfer paused at 0.4 is still in progress, while one at exactly 0 is
// queued.
bool TransferRow::isInProgress(const Platform::VNTTransfer& t) {
  return t.fractionCompleted() > 0 && !t.finished();  // false for NaN
}

// An error outranks the rest, so a transfer that failed at 0.4 shows as failed, not as in
// progress.
int TransferRow::statusCode(const Platform::VNTTransfer& t) {
  if (t.error()) return kTransferStatusError;
  if (t.finished()) return kTransferStatusCompleted;
  if (isInProgress(t)) return kTransferStatusInProgress;
  return kTransferStatusQueued;
}

// NaN is replaced first because clamp would hand it back unchanged. The format rounds to a whole
// number: 0.426 gives 43%, and 0.996 already gives 100% though the transfer may not have finished.
QString TransferRow::percentText(double fraction) {
  const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
  return QString::asprintf("%.f%%", f * 100);
}

QString TransferRow::sizeText(uint64_t bytes) {
  // The formatter takes a signed number; without the cap, a size of 2^63 or more would turn
  // negative in the cast.
  const auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return QString::fromStdString(sizeFormatWithInt(static_cast<int64_t>(std::min(bytes, max))));
}

// The transfer must not be null, since building the cells dereferences it. The table's address is
// kept and its columns and row height are read again at every rebuild.
TransferRow::TransferRow(Transfer transfer, Platform::RowTable& table, bool selected)
    : transfer_(std::move(transfer)), table_(&table), selected_(selected) {
  __createViews();
}

TransferRow::~TransferRow() {
  delegate = nullptr;
  __releaseViews();
}

// The fraction is left out on purpose, since setTransfer can write it into the existing label.
// Going from 0.40 to 0.41 keeps the look equal; going from 0 to 0.01 changes the status from
// queued to in progress and so needs new cells. The error text is included because the cells carry
// it as their tooltip.
TransferRow::Look TransferRow::lookOf(const Platform::VNTTransfer& t) {
  Look look;
  look.type = typeCode(t);
  look.status = statusCode(t);
  look.inProgress = isInProgress(t);
  look.paused = t.paused();
  if (t.error()) look.error = t.error()->localizedDescription;
  look.fileURL = t.fileURL;
  look.size = t.totalSize();
  return look;
}

// Progress ticks come many times a second for every listed transfer: only a
// change of what the cells show costs new cells.
void TransferRow::setTransfer(Transfer transfer) {
  transfer_ = std::move(transfer);
  // A null size cell means the cells have been destroyed, so they are built again even when the
  // look is unchanged.
  if (!sizeView_ || lookOf(*transfer_) != look_) {
    __createViews();
    return;
  }
  // The label exists only while the status cell shows a percentage. Comparing texts spares a
  // repaint when the rounded value stays put, as from 0.401 to 0.404.
  if (statusLabel_) {
    const QString text = percentText(transfer_->fractionCompleted());
    if (statusLabel_->text() != text) statusLabel_->setText(text);
  }
}

void TransferRow::setSelected(bool v) {
  if (selected_ == v) return;
  selected_ = v;
  // Selection changes the icon images as well as the text colour, so recolouring the old cells
  // would not be enough.
  __createViews();
}

// Rows shift by one whenever a transfer leaves the list above them: the
// colour is painted into the cells in place rather than costing new ones.
void TransferRow::setDarkBackground(bool v) {
  if (darkBackground_ == v) return;
  // Stored even when no cells exist, because __trackedViewWithFrame paints new cells from it.
  darkBackground_ = v;
  for (VNTView* cell : {typeView_.data(), statusView_.data(), nameView_.data(), sizeView_.data()})
    if (cell) cell->setBackgroundColor(v ? kDarkCell : kLightCell);
}

void TransferRow::setShowCancelButton(bool v) {
  if (showCancelButton_ == v) return;
  showCancelButton_ = v;
  __createViews();
}

void TransferRow::mouseEntered(QWidget&) {
  // Remembered so that a rebuild under a resting pointer can show the buttons again without
  // waiting for another mouse event.
  mousedOver_ = true;
  __showButtons(true);
}

void TransferRow::mouseExited(QWidget&) {
  mousedOver_ = false;
  __showButtons(false);
}

void TransferRow::__releaseViews() {
  release(typeView_);
  release(statusView_);
  release(nameView_);
  release(sizeView_);
}

VNTView* TransferRow::__trackedViewWithFrame(QRect frame) {
  auto* view = new VNTView;
  view->setGeometry(frame);
  view->setMinimumSize(frame.size());
  view->setBackgroundColor(darkBackground_ ? kDarkCell : kLightCell);
  // All four cells report to this row, so hovering over any of them reveals the buttons in the
  // size cell.
  view->trackMouseWithOwner(this);
  if (transfer_ && transfer_->error())
    vnt_setPlainToolTip(view, QString::fromStdString(transfer_->error()->localizedDescription));
  return view;
}

QLabel* TransferRow::__iconInCell(VNTView* cell, const QString& name) {
  auto* icon = new QLabel(cell);
  // Centres the 15-pixel icon by taking half its size from the cell's middle, cutting off
  // fractions: in a cell 40 wide, 20 - 7.5 = 12.5 becomes 12.
  icon->setGeometry(int(cell->width() / 2.0 - 7.5), int(cell->height() / 2.0 - 7.5), kIconSize, kIconSize);
  icon->setScaledContents(true);
  icon->setPixmap(vnt_imageNamed(name));
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  return icon;
}

void TransferRow::__createViews() {
  // Checked before anything is released, so a table with the wrong number of columns throws and
  // leaves the old cells in place.
  checkTable(*table_);
  const Platform::VNTTransfer& t = *transfer_;
  // Taken from the same transfer the cells are built from; setTransfer compares later ones with
  // it.
  look_ = lookOf(t);
  const int type = typeCode(t);
  const int status = statusCode(t);
  const bool inProgress = isInProgress(t);
  const QString state = selected_ ? "active" : "inactive";
  const QColor textColor = selected_ ? AppFlavor::mainAppColor() : kGreyText;
  auto colour = [&](QLabel* label) { vnt_setLabelInk(label, textColor); };

  __releaseViews();
  const auto& columns = table_->columns();
  const int h = table_->rowHeight();
  typeView_ = __trackedViewWithFrame(QRect(0, 0, columns[0].width, h));
  statusView_ = __trackedViewWithFrame(QRect(0, 0, columns[1].width, h));
  nameView_ = __trackedViewWithFrame(QRect(0, 0, columns[2].width, h));
  sizeView_ = __trackedViewWithFrame(QRect(0, 0, columns[3].width, h));

  const char* word = type == kTransferTypeAutoRevision ? "auto_revision" : type == kTransferTypeUpload ? "upload" : "download";
  // An upload in a selected row gives "queue_icon_upload_active".
  typeImageName_ = QString("queue_icon_%1_%2").arg(word, state);
  __iconInCell(typeView_, typeImageName_);

  statusImageName_.clear();
  // The old label may still be alive inside its hidden cell. Left set, it would make setTransfer
  // write percentages there after the status has turned into an icon.
  statusLabel_ = nullptr;
  switch (status) {
    case kTransferStatusError: statusImageName_ = "queue_icon_transfer_error"; break;
    case kTransferStatusCompleted: statusImageName_ = "queue_icon_transfer_completed"; break;
    case kTransferStatusQueued: statusImageName_ = "queue_icon_transfer_queued_" + state; break;
    default: break;
  }
  // Only the in-progress status leaves the name empty, and it gets the percentage instead of an
  // icon.
  if (statusImageName_.isEmpty()) {
    statusLabel_ = Platform::vnt_labelCenteredInFrame(statusView_->rect(), percentText(t.fractionCompleted()),
                                                      Qt::AlignHCenter, statusView_);
    colour(statusLabel_);
  } else {
    __iconInCell(statusView_, statusImageName_);
  }

  // Keeps what follows the last slash: "a/b/clip.wav" becomes "clip.wav", shown in capitals.
  const QString fileName = QString::fromStdString(t.fileURL).section('/', -1);
  nameLabel_ = Platform::vnt_labelCenteredInFrame(nameView_->rect(), fileName.toUpper(), Qt::AlignLeft, nameView_);
  colour(nameLabel_);

  const int w = sizeView_->width(), y = int(h / 2.0 - 7.5);
  auto button = [&](int x) {
    auto* b = new VNTButton(sizeView_);
    b->setGeometry(x, y, kIconSize, kIconSize);
    return b;
  };
  // In a size cell 100 wide, cancel covers 70 to 85 and the pause or retry button 50 to 65,
  // leaving a gap of five pixels.
  cancelButton_ = button(w - 30);
  cancelButton_->setDefaultImage(vnt_imageNamed(inProgress ? "queue_button_cancel_active" : "queue_button_cancel_inactive"));
  cancelButton_->action = [this](VNTButton&) {
    if (delegate) delegate->transferRowDidCancel(*this);
  };
  pauseResumeButton_ = button(w - 50);
  // The choice between resume and pause is fixed when the cells are built; it stays current
  // because the paused flag is part of the look.
  if (t.paused()) {
    pauseResumeButton_->setDefaultImage(vnt_imageNamed("queue_button_transfer_resume_active"));
    pauseResumeButton_->action = [this](VNTButton&) {
      if (delegate) delegate->transferRowDidResume(*this);
    };
  } else {
    pauseResumeButton_->setDefaultImage(vnt_imageNamed("queue_button_transfer_pause_inactive"));
    pauseResumeButton_->setClickedImage(vnt_imageNamed("queue_button_transfer_pause_active"));
    pauseResumeButton_->action = [this](VNTButton&) {
      if (delegate) delegate->transferRowDidPause(*this);
    };
  }
  retryButton_ = button(w - 50);
  retryButton_->setDefaultImage(vnt_imageNamed("queue_icons_transfer_retry"));
  retryButton_->action = [this](VNTButton&) {
    if (delegate) delegate->transferRowDidRetry(*this);
  };
  sizeLabel_ = Platform::vnt_labelScalingFontCenteredInFrame(sizeView_->rect(), sizeText(t.totalSize()),
                                                             Qt::AlignHCenter, sizeView_);
  colour(sizeLabel_);
  // Comes last, since it sets the visibility of every control made above.
  __showButtons(mousedOver_);
}

void TransferRow::__showButtons(bool inside) {
  if (!sizeView_) return;
  // Hovering has no effect on auto revisions; their cancel button appears only through
  // showCancelButton_.
  const bool h = inside && transfer_->subType != 2;
  cancelButton_->setVisible(showCancelButton_ || h);
  // The retry button of a failed transfer takes the same place: the pause button would hide it.
  pauseResumeButton_->setVisible(h && isInProgress(*transfer_) && showPauseResumeButton_ && !transfer_->error());
  // The size text gives way whenever the cancel button is shown, as both use the same cell.
  sizeLabel_->setVisible(!(h || showCancelButton_));
  retryButton_->setVisible(transfer_->error().has_value());
}

}  // namespace Vantrel
