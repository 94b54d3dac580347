/*
 * Shows the application's status item either as a small frameless window that hosts the view or as
 * a system tray icon that shows a pixmap. The window reports its moves and leaves clicks to the
 * view, while the tray forwards clicks and can show messages. A call that one kind cannot serve
 * does nothing, or returns false for showMessage(), so callers can treat both alike.
 */
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/linux/QtStatusItem.h"

namespace Vantrel::Platform {
namespace {

inline constexpr int kStatusItemSide = 24;

// Reports moves of the item's window.
class MoveFilter : public QObject {
 public:
  std::function<void(QRect)> moved;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The cast holds because the filter is installed on the item's window alone. The base call
    // returns false, so the window still gets the event.
    if (event->type() == QEvent::Move && moved) moved(static_cast<QWidget*>(watched)->geometry());
    return QObject::eventFilter(watched, event);
  }
};

class WindowStatusItem : public StatusItem {
 public:
  WindowStatusItem()
      : window_(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                         Qt::WindowDoesNotAcceptFocus)) {
    window_->setObjectName("statusItemWindow");
    window_->setFixedSize(kStatusItemSide, kStatusItemSide);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // With an available area 1920 wide starting at 0, right() is 1919 and the window's left edge
      // lands at 1919 - 96 = 1823.
      window_->move(area.right() - 4 * kStatusItemSide, area.top());
    }
    window_->installEventFilter(&filter_);
    window_->show();
  }
  // The window has no parent, so it is deleted here, while filter_ still exists. If something else
  // has already deleted it, the QPointer is null and this does nothing.
  ~WindowStatusItem() override { delete window_.data(); }

  void setView(QWidget* view) override {
    if (view_) window_->layout()->removeWidget(view_);
    view_ = view;
    // Adding the view makes it a child of the window, which deletes it along with itself unless it
    // is given another parent first.
    if (view) window_->layout()->addWidget(view);
  }
  QWidget* view() const override { return view_; }
  void setImage(const QPixmap&) override {}  // the view paints itself
  bool isOnScreen() const override { return window_ && window_->isVisible() && window_->screen(); }
  QRect windowFrame() const override { return window_ ? window_->geometry() : QRect(); }
  void setWindowDidMove(std::function<void(QRect)> handler) override { filter_.moved = std::move(handler); }
  void setActivated(std::function<void()>) override {}  // clicks reach the view directly
  bool showMessage(const std::string&, const std::string&, std::function<void()>) override { return false; }

 private:
  MoveFilter filter_;
  QPointer<QWidget> window_;
  QWidget* view_ = nullptr;
};

class TrayStatusItem : public StatusItem {
 public:
  TrayStatusItem() {
    // The reason is ignored, so every kind of activation the tray reports runs the same handler.
    QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_, [this](QSystemTrayIcon::ActivationReason) {
      if (activated_) activated_();
    });
    // The tray reports a click on its balloon without saying which: the last one shown.
    QObject::connect(&tray_, &QSystemTrayIcon::messageClicked, &tray_, [this] {
      if (messageClicked_) messageClicked_();
    });
    tray_.setIcon(QIcon(QPixmap(kStatusItemSide, kStatusItemSide)));
    tray_.show();
  }
  // The tray cannot host a widget: the view is kept just for view(), and what the user sees comes
  // from setImage().
  void setView(QWidget* view) override { view_ = view; }
  QWidget* view() const override { return view_; }
  void setImage(const QPixmap& image) override { tray_.setIcon(QIcon(image)); }
  bool isOnScreen() const override { return tray_.isVisible(); }
  QRect windowFrame() const override { return tray_.geometry(); }
  void setWindowDidMove(std::function<void(QRect)>) override {}  // the tray reports no moves
  void setActivated(std::function<void()> handler) override { activated_ = std::move(handler); }
  bool showMessage(const std::string& title, const std::string& text, std::function<void()> clicked) override {
    // Replaced even by an empty handler, so a click on a newer message cannot run the handler of
    // an older one.
    messageClicked_ = std::move(clicked);
    tray_.showMessage(QString::fromStdString(title), QString::fromStdString(text));
    return true;
  }

 private:
  QSystemTrayIcon tray_;
  QWidget* view_ = nullptr;
  std::function<void()> activated_;
  std::function<void()> messageClicked_;
};

}  // namespace

std::unique_ptr<StatusItem> makeStatusItem(bool preferTray) {
  // The tray is looked for once, here; one that appears later does not change an item already
  // made.
  if (preferTray && QSystemTrayIcon::isSystemTrayAvailable()) return std::make_unique<TrayStatusItem>();
  return std::make_unique<WindowStatusItem>();
}

}  // namespace Vantrel::Platform
