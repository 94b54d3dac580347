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

// Window levels: a window of a higher level stays above those of lower ones.
// The popover starts at kPopUpMenuWindowLevel; the desktop here knows only
// "above every ordinary window" (levels above kFloatingWindowLevel) and
// ordinary, so a modal window (kept above others) shows above a popover
// lowered to kFloatingWindowLevel.
inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kFloatingWindowLevel = 3;
inline constexpr int kPopUpMenuWindowLevel = 101;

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
  // The popover window's level; a shown popover stays shown when it changes.
  virtual int level() const = 0;
  virtual void setLevel(int level) = 0;
};

}  // namespace Vantrel::Platform
