#pragma once
// A window run as an application-modal session without a nested event loop:
// beginModalSession() shows it above the application's other windows and
// blocks input to them; runModalSession() answers kModalResponseContinue
// until stopModalWithCode() gives the session its response; then
// endModalSession() and close(). vnt_runAsyncModalSession (ViewAdditions.h)
// polls such a session from the main loop, so the loop keeps running
// (timers, the status item, the popover) while the window is open.
//
// Main thread only.
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace Vantrel::Platform {

class Scheduler;

class ModalWindow {
 public:
  virtual ~ModalWindow() = default;
  // The window's content; the window owns it from now on and takes its size hint.
  virtual void setContentView(QWidget* view) = 0;
  virtual QWidget* contentView() const = 0;
  virtual void setTitle(const QString& title) = 0;
  // The response when the user closes the window by the desktop's own
  // means (its close button, Escape) instead of one of our buttons.
  virtual void setCloseResponse(int response) = 0;

  virtual void beginModalSession() = 0;
  // kModalResponseContinue while the session runs, then its response.
  virtual int runModalSession() = 0;
  virtual void stopModalWithCode(int response) = 0;
  virtual void endModalSession() = 0;
  // Hides the window (the content stays until the window is destroyed).
  virtual void close() = 0;
  virtual bool isVisible() const = 0;
};

// Begins `window`'s session and polls it every 0.1 s like
// vnt_runAsyncModalSession (ViewAdditions.h); `completion` gets the response
// once, and the caller closes the window there. A window destroyed before it
// answers ends the polling without a completion.
void vnt_runAsyncModalSession(const std::shared_ptr<Scheduler>& scheduler, const std::shared_ptr<ModalWindow>& window,
                              std::function<void(int)> completion);

}  // namespace Vantrel::Platform
