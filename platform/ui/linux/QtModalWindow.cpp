/*
 * A modal session here is a state that the caller polls, with no nested event loop.
 * beginModalSession() shows the window, runModalSession() returns kModalResponseContinue until
 * stopModalWithCode() stores an answer, and from then on returns that answer. Stopping does not
 * hide anything: the window stays up until close(). Buttons, Escape and the title bar all end in
 * stopModalWithCode().
 */
#include "platform/ui/linux/QtModalWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

#include "platform/ui/ViewAdditions.h"

namespace Vantrel::Platform {
namespace {

// The window turns a close by the desktop (title-bar button, Escape) into
// the session's close response instead of just hiding.
class DialogWindow : public QWidget {
 public:
  DialogWindow() : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint) {}
  std::function<void()> closeRequested;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (closeRequested && isVisible()) {
      // The window stays on screen; whoever runs the session sees the response and calls close().
      event->ignore();
      closeRequested();
      return;
    }
    QWidget::closeEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && closeRequested) return closeRequested();
    // Outside a QDialog no button is pressed by Return on its own: the
    // content's default button answers, whichever control has the focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      for (QPushButton* button : findChildren<QPushButton*>()) {
        // Only the first usable default button is clicked; with none, the key takes the normal
        // path below.
        if (button->isDefault() && button->isEnabled() && button->isVisible()) return button->click();
      }
    }
    QWidget::keyPressEvent(event);
  }
};

class QtModalWindow : public ModalWindow {
 public:
  QtModalWindow() : window_(new DialogWindow) {
    window_->setObjectName("modalWindow");
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a close response the window stays until one of its buttons answers.
    window_->closeRequested = [this] {
      // kModalResponseContinue doubles as "no close response": stopping with it would look to the
      // poller like a session still running.
      if (running_ && closeResponse_ != kModalResponseContinue) stopModalWithCode(closeResponse_);
    };
  }
  // The content is a child of the window by then and goes with it.
  ~QtModalWindow() override { delete window_.data(); }

  void setContentView(QWidget* view) override {
    if (content_) delete content_.data();
    content_ = view;
    // The layout makes the view a child of the window, which is what passes its ownership.
    if (view) window_->layout()->addWidget(view);
  }
  QWidget* contentView() const override { return content_; }
  void setTitle(const QString& title) override { window_->setWindowTitle(title); }
  void setCloseResponse(int response) override { closeResponse_ = response; }

  void beginModalSession() override {
    // Clears the answer of an earlier session, so the same window can be run again.
    response_ = kModalResponseContinue;
    running_ = true;
    // Must come before show(): Qt does not apply a change of modality to a window already visible.
    window_->setWindowModality(Qt::ApplicationModal);
    window_->adjustSize();
    window_->show();
    window_->raise();
    window_->activateWindow();
  }
  int runModalSession() override { return running_ ? kModalResponseContinue : response_; }
  void stopModalWithCode(int response) override {
    // The first answer wins; a second click before the caller polls changes nothing.
    if (!running_) return;
    response_ = response;
    running_ = false;
  }
  void endModalSession() override {
    // response_ is left alone, so a session ended without an answer still reads
    // kModalResponseContinue.
    running_ = false;
    window_->setWindowModality(Qt::NonModal);
  }
  void close() override { window_->hide(); }
  bool isVisible() const override { return window_->isVisible(); }

 private:
  QPointer<DialogWindow> window_;
  // Becomes null by itself if the content is deleted elsewhere, which prevents a second delete.
  QPointer<QWidget> content_;
  int closeResponse_ = kModalResponseContinue;
  int response_ = kModalResponseContinue;
  bool running_ = false;
};

}  // namespace

std::unique_ptr<ModalWindow> makeModalWindow() { return std::make_unique<QtModalWindow>(); }

}  // namespace Vantrel::Platform
