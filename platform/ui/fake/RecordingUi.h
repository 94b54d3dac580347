#pragma once
// Recording doubles of the status item and the popover: they keep what they are
// told and let the test move the status item or put it off screen.
#include <string>
#include <vector>

#include "platform/ui/Popover.h"
#include "platform/ui/StatusItem.h"

namespace Vantrel::Platform {

class RecordingStatusItem : public StatusItem {
 public:
  void setView(QWidget* view) override { view_ = view; }
  QWidget* view() const override { return view_; }
  void setImage(const QPixmap&) override { ++images; }
  bool isOnScreen() const override { return onScreen; }
  QRect windowFrame() const override { return frame; }
  void setWindowDidMove(std::function<void(QRect)> handler) override { moved_ = std::move(handler); }
  void setActivated(std::function<void()> handler) override { activated = std::move(handler); }
  // Kept when `showsMessages` (a tray), refused otherwise.
  bool showMessage(const std::string& title, const std::string& text, std::function<void()> clicked) override {
    if (!showsMessages) return false;
    messages.push_back({title, text});
    messageClicked = std::move(clicked);
    return true;
  }

  // Moves the item's window and reports it as the desktop would.
  void moveTo(QRect newFrame) {
    frame = newFrame;
    if (moved_) moved_(newFrame);
  }

  bool onScreen = true;
  QRect frame{1000, 0, 24, 24};
  int images = 0;
  std::function<void()> activated;
  struct Message {
    std::string title, text;
    bool operator==(const Message&) const = default;
  };
  bool showsMessages = true;
  std::vector<Message> messages;
  std::function<void()> messageClicked;  // of the last message

 private:
  QWidget* view_ = nullptr;
  std::function<void(QRect)> moved_;
};

class RecordingPopover : public Popover {
 public:
  void setContentView(QWidget* view) override { content_ = view; }
  QWidget* contentView() const override { return content_; }
  void setTransient(bool t) override { transient = t; }
  void showRelativeTo(QRect anchor, RectEdge edge) override {
    shown_ = true;
    ++shows;
    lastAnchor = anchor;
    lastEdge = edge;
    frame_ = QRect(anchor.center().x() - 180, anchor.bottom() + 1, 360, 480);
  }
  void performClose() override {
    shown_ = false;
    ++closes;
  }
  bool isShown() const override { return shown_; }
  QRect frame() const override { return frame_; }
  void setFrame(QRect f, bool animate) override {
    frame_ = f;
    frames.push_back(f);
    lastAnimate = animate;
  }
  int level() const override { return level_; }
  void setLevel(int l) override {
    level_ = l;
    levels.push_back(l);
  }

  bool transient = false;
  int shows = 0;
  int closes = 0;
  QRect lastAnchor;
  RectEdge lastEdge = RectEdge::MinX;
  std::vector<QRect> frames;
  bool lastAnimate = false;
  std::vector<int> levels;  // every level set, in order

 private:
  int level_ = kPopUpMenuWindowLevel;
  QWidget* content_ = nullptr;
  bool shown_ = false;
  QRect frame_;
};

}  // namespace Vantrel::Platform
