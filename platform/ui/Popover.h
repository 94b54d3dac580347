#pragma once
// A popover: a frameless window anchored below the status item that holds the
// hub's view. When transient it closes as soon as the application loses focus.
//
// Main thread only.
#include <QRect>

#include <memory>

class QWidget;

namespace Vantrel::Platform {

enum class RectEdge { MinX, MinY, MaxX, MaxY };

class Popover {
 public:
  virtual ~Popover() = default;
  // The content view; the popover sizes itself to its size hint.
  virtual void setContentView(QWidget* view) = 0;
  virtual QWidget* contentView() const = 0;
  virtual void setTransient(bool transient) = 0;
  // Shows the popover next to `anchor` (screen coordinates) at `edge`
  // (MaxY: below it, as for a status item at the top of the screen).
  virtual void showRelativeTo(QRect anchor, RectEdge edge) = 0;
  virtual void performClose() = 0;
  virtual bool isShown() const = 0;
  // The popover window's screen frame; setFrame moves it (display, animate).
  virtual QRect frame() const = 0;
  virtual void setFrame(QRect frame, bool animate) = 0;
};

}  // namespace Vantrel::Platform
