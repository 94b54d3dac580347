/*
 * Shows a content widget in one frameless window that lives as long as the popover.
 * showRelativeTo() fits the window to its content, places it against one edge of the anchor and
 * keeps it within the screen's width. performClose() only hides it, so the next show reuses the
 * same window and content.
 */
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <QWidget>

#include "platform/ui/linux/QtPopover.h"

namespace Vantrel::Platform {
namespace {

class QtPopover : public Popover {
 public:
  QtPopover() : window_(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)) {
    window_->setObjectName("popover");
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Transient: losing the application's focus closes it.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, window_,
                     [this](Qt::ApplicationState state) {
                       // window_ is the connection's context, so deleting it in the destructor
                       // also ends the use of the captured this.
                       if (transient_ && state != Qt::ApplicationActive && isShown()) performClose();
                     });
  }
  ~QtPopover() override { delete window_.data(); }

  void setContentView(QWidget* view) override {
    // The old view only leaves the layout; it is not deleted here.
    if (content_) window_->layout()->removeWidget(content_);
    content_ = view;
    if (view) window_->layout()->addWidget(view);
  }
  QWidget* contentView() const override { return content_; }
  void setTransient(bool transient) override { transient_ = transient; }

  void showRelativeTo(QRect anchor, RectEdge edge) override {
    // Comes first because the placement below needs the final size.
    window_->adjustSize();
    const QSize size = window_->size();
    QPoint at;
    switch (edge) {
      // QRect::bottom() and right() are the last pixels inside, hence the + 1. An anchor at (1000,
      // 0) of 24 by 24 has bottom 23 and centre x 1011, so a window 360 wide goes to (831, 24).
      case RectEdge::MaxY: at = {anchor.center().x() - size.width() / 2, anchor.bottom() + 1}; break;
      case RectEdge::MinY: at = {anchor.center().x() - size.width() / 2, anchor.top() - size.height()}; break;
      case RectEdge::MinX: at = {anchor.left() - size.width(), anchor.top()}; break;
      case RectEdge::MaxX: at = {anchor.right() + 1, anchor.top()}; break;
    }
    if (const QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
      const QRect area = screen->availableGeometry();
      // On an area from 0 to 1919 a window 360 wide starts at 1560 at most. One wider than the
      // area starts at its left edge; the inner max keeps the upper bound from falling below the
      // lower, which std::clamp requires.
      at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
    }
    window_->move(at);
    window_->show();
    window_->raise();
    window_->activateWindow();
  }
  void performClose() override { window_->hide(); }
  bool isShown() const override { return window_->isVisible(); }
  QRect frame() const override { return window_->geometry(); }
  // The animate argument is ignored: the frame changes at once.
  void setFrame(QRect frame, bool) override { window_->setGeometry(frame); }
  int level() const override { return level_; }
  void setLevel(int level) override {
    level_ = level;
    const bool onTop = level > kFloatingWindowLevel;
    Qt::WindowFlags flags = window_->windowFlags();
    // Levels on the same side of kFloatingWindowLevel look alike to the window system, so only
    // level_ changes.
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    // Told to the window system directly: setting a widget's flags would hide
    // the window, and a transient popover that hides loses the application's
    // focus and closes.
    window_->overrideWindowFlags(flags);
    // No handle exists before the native window is created; the flags stored above apply then.
    if (QWindow* handle = window_->windowHandle()) handle->setFlags(flags);
  }

 private:
  QPointer<QWidget> window_;
  // A plain pointer: the view must stay alive until it is replaced.
  QWidget* content_ = nullptr;
  bool transient_ = false;
  int level_ = kPopUpMenuWindowLevel;
};

}  // namespace

std::unique_ptr<Popover> makePopover() { return std::make_unique<QtPopover>(); }

}  // namespace Vantrel::Platform
