/*
 * Draws pictures as circles and lays them out in a row of square slots. setAvatars() stores the
 * list; redraw() works out how many slots fit the current size and builds a child view for each,
 * so a new list shows after redraw() or the next resize. A size with no slot empties the row but
 * keeps the list.
 */
#include "app/views/VNTAvatarListView.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/Images.h"
#include "app/VNTLabel.h"

namespace Vantrel {
namespace {

// Hidden members named in the ellipsis's tool tip after the first one.
inline constexpr size_t kMoreNamesInToolTip = 19;

}  // namespace

VNTRoundImageView::VNTRoundImageView(QWidget* parent) : QWidget(parent) {}

void VNTRoundImageView::setImage(const QPixmap& image) {
  image_ = image;
  update();
}

void VNTRoundImageView::paintEvent(QPaintEvent*) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(QRectF(rect()));
  p.setClipPath(circle);
  p.drawPixmap(rect(), image_);
}

VNTAvatarListView::VNTAvatarListView(QWidget* parent) : QWidget(parent) {}

int VNTAvatarListView::slotCount(int width, int height) {
  if (height <= 0 || width <= 0) return 0;
  // (W + H / 4) / (5 H / 4), in whole numbers.
  return int((4 * int64_t(width) + height) / (5 * int64_t(height)));
}

void VNTAvatarListView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  redraw();
}

void VNTAvatarListView::redraw() {
  for (auto& slot : slots_) delete slot.data();
  slots_.clear();
  const int h = height();
  const size_t n = size_t(slotCount(width(), h));
  if (n == 0) return;
  std::vector<VNTAvatar> shown;
  if (avatars_.size() <= n) {
    shown = avatars_;
  } else {
    // The ellipsis stands for avatars n - 1 on.
    QString tip = avatars_[n - 1].toolTip;
    // With 3 slots and 30 avatars the tip names avatars 2 to 21, counted from 0, then adds "+ 8
    // more"; the other two slots show avatars 0 and 1.
    const size_t last = std::min(avatars_.size(), n + kMoreNamesInToolTip);
    for (size_t i = n; i < last; ++i) tip += "\n" + avatars_[i].toolTip;
    if (avatars_.size() > last)
      tip += QCoreApplication::translate("Localizable", "\n+ %1 more").arg(qulonglong(avatars_.size() - last));
    shown.push_back({vnt_imageNamed("ellipsisAvatar"), tip});
    shown.insert(shown.end(), avatars_.begin(), avatars_.begin() + std::ptrdiff_t(n - 1));
  }
  for (size_t k = 0; k < shown.size(); ++k) {
    auto* view = new VNTRoundImageView(this);
    // Rounding from the index keeps errors from adding up along the row.
    view->setGeometry(int(std::lround(double(k) * 1.25 * h)), 0, h, h);
    view->setImage(shown[k].image);
    vnt_setPlainToolTip(view, shown[k].toolTip);
    view->show();
    slots_.push_back(view);
  }
}

}  // namespace Vantrel
