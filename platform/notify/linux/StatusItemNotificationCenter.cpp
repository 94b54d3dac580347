/*
 * Holds a notification on a scheduler timer until it is due, then offers it to the status item as
 * a message and, if the item declines but is on screen, fills a notice window placed by the item's
 * frame. The centre, its timers and the click callbacks meet in one State object; timers and
 * callbacks reach it weakly, so whatever is still pending when the centre goes finds nothing to
 * do. A click on the notice is posted to the scheduler first and reaches the delegate from there.
 */
#include "platform/notify/linux/StatusItemNotificationCenter.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace Vantrel::Platform {
namespace {

inline constexpr int kNoticeWidth = 300;
inline constexpr int kNoticeGap = 4;  // between the item's window and the notice

// A small frameless window in the tooltip colours: the title in bold, the text
// below it, both drawn as plain text (they carry names from outside).
class NoticeWindow : public QFrame {
 public:
  NoticeWindow()
      : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(kNoticeWindowName);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);
    setFixedWidth(kNoticeWidth);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    title_ = new QLabel(this);
    title_->setObjectName(kNoticeTitleName);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    text_ = new QLabel(this);
    text_->setObjectName(kNoticeTextName);
    for (QLabel* label : {title_, text_}) {
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setForegroundRole(QPalette::ToolTipText);
      // A press on the text has to land on the window itself, whose handlers turn it into a click.
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
      layout->addWidget(label);
    }
  }

  void setContent(const std::string& title, const std::string& text) {
    title_->setText(QString::fromStdString(title));
    text_->setText(QString::fromStdString(text));
    // An empty text gives up its row, so adjustSize() leaves no blank line under the title.
    text_->setVisible(!text.empty());
    adjustSize();
  }

  std::function<void()> clicked;

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // With a width of 300, x runs from 0 to 299; a release at 300 leaves the notice open.
    if (!rect().contains(event->position().toPoint())) return;  // pressed here, let go elsewhere
    hide();
    if (clicked) clicked();
  }

 private:
  QLabel* title_ = nullptr;
  QLabel* text_ = nullptr;
};

// Below the item's window with the right edges lined up, as a balloon hangs
// from a tray; above it where the item sits at the foot of the screen; always
// on the item's screen.
QRect noticeFrame(QRect item, QSize size) {
  // QRect's right() and bottom() are the last pixels inside, hence each + 1. An item at x 1800,
  // 100 wide, has right() 1899, so a 300 wide notice starts at 1600 and also ends at 1899.
  const QScreen* screen = QGuiApplication::screenAt(item.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  int x = item.right() + 1 - size.width();
  int y = item.bottom() + 1 + kNoticeGap;
  if (!screen) return QRect(QPoint(x, y), size);
  const QRect area = screen->availableGeometry();
  // On an area 1080 high, an item from 1050 to 1073 would put a 60 high notice at 1078, ending
  // past the edge; it goes to 1050 - 4 - 60 = 986 instead.
  if (y + size.height() > area.bottom() + 1) y = item.top() - kNoticeGap - size.height();
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow; a notice too wide for the area starts at its left edge.
  x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
  y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  return QRect(QPoint(x, y), size);
}

}  // namespace

struct StatusItemNotificationCenter::State {
  LogSink log;
  std::shared_ptr<Scheduler> scheduler;
  // The delegate and the item are borrowed and tested only for null, so their owner must set them
  // to null here before destroying them.
  UserNotificationCenterDelegate* delegate = nullptr;
  StatusItem* statusItem = nullptr;
  std::unique_ptr<NoticeWindow> notice;
  std::shared_ptr<Timer> noticeTimer;  // closes the notice
  ~State() {
    if (noticeTimer) noticeTimer->invalidate();
  }
};

StatusItemNotificationCenter::StatusItemNotificationCenter(std::shared_ptr<Scheduler> scheduler, LogSink log)
    : scheduler_(std::move(scheduler)), state_(std::make_shared<State>()) {
  state_->log = std::move(log);
  state_->scheduler = scheduler_;
}

StatusItemNotificationCenter::~StatusItemNotificationCenter() = default;

void StatusItemNotificationCenter::scheduleNotification(std::shared_ptr<const UserNotification> n) {
  // A delivery date already past gives a negative delay, raised to 0 below: 3 s late becomes -3000
  // ms, then 0, and still goes through the timer.
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(n->deliveryDate - scheduler_->now());
  scheduler_->scheduleTimer(std::max(delay, std::chrono::milliseconds(0)), false,
                            [weak = std::weak_ptr<State>(state_), n = std::move(n)] {
                              if (auto state = weak.lock()) show(state, n);
                            });
}

void StatusItemNotificationCenter::show(const std::shared_ptr<State>& state,
                                        const std::shared_ptr<const UserNotification>& n) {
  // The click may come after the centre went, or after its delegate changed.
  auto clicked = [weak = std::weak_ptr<State>(state), n] {
    auto s = weak.lock();
    if (s && s->delegate) s->delegate->didActivateNotification(*n, false);
  };
  StatusItem* item = state->statusItem;
  const char* line = "Notification not shown: no notification service and no tray";
  // The callback is copied here because the notice branch needs it if the item declines.
  if (item && item->showMessage(n->title, n->informativeText, clicked)) {
    line = "Notification shown as the status item's message";
  } else if (item && item->isOnScreen()) {
    showNotice(state, *n, std::move(clicked));
    line = "Notification shown beside the status item's window";
  }
  if (state->log) state->log(line);
}

// The caller has checked that the status item is set. The window kept in State stores `clicked`,
// so that callback must not own State, or the two would keep each other alive.
void StatusItemNotificationCenter::showNotice(const std::shared_ptr<State>& state, const UserNotification& n,
                                              std::function<void()> clicked) {
  if (!state->notice) state->notice = std::make_unique<NoticeWindow>();
  NoticeWindow& notice = *state->notice;
  notice.setContent(n.title, n.informativeText);
  // The delegate runs at the loop's next turn, not inside the window's own event.
  notice.clicked = [scheduler = std::weak_ptr<Scheduler>(state->scheduler), clicked = std::move(clicked)] {
    if (auto s = scheduler.lock()) s->post(clicked);
  };
  // The size is right only after setContent() has fitted the window to the new text.
  notice.setGeometry(noticeFrame(state->statusItem->windowFrame(), notice.size()));
  notice.show();
  notice.raise();
  // Without this the previous notice's timer would close the new one early: shown at 0 s and 7 s,
  // the second would vanish at 10 s instead of 17 s.
  if (state->noticeTimer) state->noticeTimer->invalidate();
  state->noticeTimer = state->scheduler->scheduleTimer(
      std::chrono::duration_cast<std::chrono::milliseconds>(kNoticeShownFor), false,
      [weak = std::weak_ptr<State>(state)] {
        if (auto s = weak.lock(); s && s->notice) s->notice->hide();
      });
}

// Notices already on screen follow the change too, as the delegate is read when the click arrives.
void StatusItemNotificationCenter::setDelegate(UserNotificationCenterDelegate* d) { state_->delegate = d; }

UserNotificationCenterDelegate* StatusItemNotificationCenter::delegate() const { return state_->delegate; }

void StatusItemNotificationCenter::setStatusItem(StatusItem* item) {
  state_->statusItem = item;
  // A notice hangs from the item it was shown beside.
  if (!item && state_->notice) state_->notice->hide();
}

QWidget* StatusItemNotificationCenter::noticeWindow() const {
  // The window outlives its first notice and is only hidden, so its existence alone does not mean
  // one is showing.
  return state_->notice && state_->notice->isVisible() ? state_->notice.get() : nullptr;
}

}  // namespace Vantrel::Platform
