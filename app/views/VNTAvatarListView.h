#pragma once
// Members' round pictures. VNTAvatar: one picture with its tool tip.
// VNTRoundImageView: a picture drawn into a circle. VNTAvatarListView: a row
// of avatars, each H x H (H the view's height) and 1.25 H apart; when they do
// not all fit, the first slot is an ellipsis whose tool tip names the hidden
// members (at most 20 of them, then "+ N more").
// Main thread only.
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

namespace Vantrel {

struct VNTAvatar {
  QPixmap image;
  QString toolTip;
};

class VNTRoundImageView : public QWidget {
 public:
  explicit VNTRoundImageView(QWidget* parent = nullptr);
  void setImage(const QPixmap& image);
  QPixmap image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPixmap image_;
};

class VNTAvatarListView : public QWidget {
 public:
  explicit VNTAvatarListView(QWidget* parent = nullptr);

  const std::vector<VNTAvatar>& avatars() const { return avatars_; }
  // Stores only; redraw() shows them.
  void setAvatars(std::vector<VNTAvatar> avatars) { avatars_ = std::move(avatars); }
  // Replaces the slots with those of the current avatars and size.
  void redraw();

  // How many slots a width and height give: none when the height is not
  // positive or not one picture fits.
  static int slotCount(int width, int height);
  // The slot views of the last drawing, left to right.
  const std::vector<QPointer<VNTRoundImageView>>& slotViews() const { return slots_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  std::vector<VNTAvatar> avatars_;
  std::vector<QPointer<VNTRoundImageView>> slots_;
};

}  // namespace Vantrel
