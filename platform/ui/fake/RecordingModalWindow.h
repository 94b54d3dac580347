#pragma once
// A modal window for tests: it keeps its content (real widgets the test can
// read and click) and its session's state; the test answers it with
// stopModalWithCode() or by clicking a button of the content. While it
// lives it is listed in the registry it was made with.
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/ModalWindow.h"
#include "platform/ui/ViewAdditions.h"

namespace Vantrel::Platform {

class RecordingModalWindow : public ModalWindow {
 public:
  explicit RecordingModalWindow(std::vector<RecordingModalWindow*>* registry = nullptr) : registry_(registry) {
    if (registry_) registry_->push_back(this);
  }
  ~RecordingModalWindow() override {
    if (registry_) registry_->erase(std::remove(registry_->begin(), registry_->end(), this), registry_->end());
    delete content_.data();
  }

  void setContentView(QWidget* view) override {
    delete content_.data();
    content_ = view;
  }
  QWidget* contentView() const override { return content_; }
  void setTitle(const QString& t) override { title = t; }
  void setCloseResponse(int r) override { closeResponse = r; }
  void beginModalSession() override {
    ++begun;
    running = true;
    visible = true;
    response = kModalResponseContinue;
  }
  int runModalSession() override {
    ++steps;
    return running ? kModalResponseContinue : response;
  }
  void stopModalWithCode(int r) override {
    if (!running) return;
    response = r;
    running = false;
  }
  void endModalSession() override {
    ++ended;
    running = false;
  }
  void close() override {
    ++closes;
    visible = false;
  }
  bool isVisible() const override { return visible; }

  // The child widget named `name` of the content, if any.
  template <class W>
  W* find(const char* name) const {
    return content_ ? content_->findChild<W*>(name) : nullptr;
  }

  QString title;
  int closeResponse = kModalResponseContinue;
  int begun = 0, steps = 0, ended = 0, closes = 0;
  bool running = false, visible = false;
  int response = kModalResponseContinue;

 private:
  std::vector<RecordingModalWindow*>* registry_;
  QPointer<QWidget> content_;
};

}  // namespace Vantrel::Platform
