#pragma once
// Base of every pane and bar: a controller that makes its view on first use.
// The view goes with the controller: at once when nothing holds it, at the
// loop's next turn when a container or table still does. Main thread only.
#include <QPointer>
#include <QWidget>

namespace Vantrel {

class ViewController {
 public:
  ViewController() = default;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;
  // The view goes with its controller. One still held by a table or layout
  // goes when the loop next turns: a click on it may be what ends the
  // controller.
  virtual ~ViewController() {
    if (!view_) return;
    if (!view_->parent()) {
      delete view_.data();
      return;
    }
    view_->hide();
    view_->deleteLater();
  }
  QWidget* view() {
    if (!view_) view_ = loadView();
    return view_;
  }
  bool isViewLoaded() const { return !view_.isNull(); }

 protected:
  virtual QWidget* loadView() = 0;

 private:
  QPointer<QWidget> view_;
};

}  // namespace Vantrel
