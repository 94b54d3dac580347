#pragma once
// The application's status item: a square place in the desktop's status area
// that holds the status item view (24 by 24). Where the desktop offers a tray
// it is a tray icon showing the view's image; otherwise (and in tests) a small
// frameless always-on-top window holding the view itself.
//
// Main thread only.
#include <QPixmap>
#include <QRect>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace Vantrel::Platform {

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // The view shown in the item; not owned when null is passed later.
  virtual void setView(QWidget* view) = 0;
  virtual QWidget* view() const = 0;
  // The view's current picture, for an item that cannot hold a widget (tray).
  virtual void setImage(const QPixmap& image) = 0;
  // Whether the item's window is on a screen (a popover can be shown).
  virtual bool isOnScreen() const = 0;
  // Screen frame of the item's window (of the tray icon when a tray is used).
  virtual QRect windowFrame() const = 0;
  // Called with the new frame when the item's window moves.
  virtual void setWindowDidMove(std::function<void(QRect)> handler) = 0;
  // Called when the tray icon is clicked (a window item passes clicks to its view).
  virtual void setActivated(std::function<void()> handler) = 0;
  // Shows a short message from the item (a tray icon's balloon); `clicked`
  // runs when the user clicks it. False, showing nothing, when the item cannot
  // show messages (a window item).
  virtual bool showMessage(const std::string& title, const std::string& text, std::function<void()> clicked) = 0;
};

}  // namespace Vantrel::Platform
