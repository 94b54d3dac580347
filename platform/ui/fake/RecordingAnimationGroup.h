#pragma once
// An animation group for tests: it keeps what it was asked to animate and for
// how long; finish() puts every widget in its final state and completes, as
// the last step of a real group does.
#include <algorithm>
#include <vector>

#include "platform/ui/AnimationGroup.h"

namespace Vantrel::Platform {

class RecordingAnimationGroup : public AnimationGroup {
 public:
  // `live`: where the group lists itself while it exists.
  explicit RecordingAnimationGroup(std::vector<RecordingAnimationGroup*>* live = nullptr) : live_(live) {
    if (live_) live_->push_back(this);
  }
  ~RecordingAnimationGroup() override {
    if (live_) std::erase(*live_, this);
  }
  RecordingAnimationGroup(const RecordingAnimationGroup&) = delete;
  RecordingAnimationGroup& operator=(const RecordingAnimationGroup&) = delete;

  void slide(QWidget* widget, QRect frame) override { slides.push_back({widget, frame}); }
  void fade(QWidget* widget, double opacity) override { fades.push_back({widget, opacity}); }
  void start(std::chrono::milliseconds d, std::function<void()> c) override {
    duration = d;
    completion = std::move(c);
    running = true;
  }
  void stop() override {
    running = false;
    completion = nullptr;
  }
  bool isRunning() const override { return running; }

  // The last step.
  void finish() {
    for (const auto& s : slides)
      if (s.widget) s.widget->setGeometry(s.frame);
    for (const auto& f : fades) setWidgetOpacity(f.widget, f.opacity);
    running = false;
    auto done = std::move(completion);
    completion = nullptr;
    if (done) done();
  }
  // Where `widget` is asked to slide to (null rect: it is not).
  QRect slideOf(const QWidget* widget) const {
    for (const auto& s : slides)
      if (s.widget == widget) return s.frame;
    return {};
  }

  struct Slide {
    QPointer<QWidget> widget;
    QRect frame;
  };
  struct Fade {
    QPointer<QWidget> widget;
    double opacity;
  };
  std::vector<Slide> slides;
  std::vector<Fade> fades;
  std::chrono::milliseconds duration{0};
  std::function<void()> completion;
  bool running = false;

 private:
  std::vector<RecordingAnimationGroup*>* live_;
};

}  // namespace Vantrel::Platform
