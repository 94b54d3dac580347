/*
 * Helpers for placing a child view, measuring text, building labels centred vertically in a frame,
 * and polling a modal session from timers. The labels take their height from the text laid out
 * without wrapping; of the two that take a plain string, one shortens the text to fit and the
 * other shrinks the font. The modal helper for a window is built on the one that polls any step
 * function.
 */
#include "platform/ui/ViewAdditions.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/ModalWindow.h"
#include "platform/ui/Scheduler.h"

namespace Vantrel::Platform {
namespace {

inline constexpr const char* kLabelFontFamily = "Muli";
inline constexpr int kLabelPointSize = 12;
// Below this a label is no longer readable; a longer text overflows instead.
inline constexpr int kMinimumScaledPointSize = 8;

QLabel* plainLabel(QRect frame, const QString& text, const QFont& font, Qt::Alignment alignment,
                   bool elide, QWidget* parent) {
  QTextDocument doc;
  doc.setDefaultFont(font);
  doc.setPlainText(text);
  // The document serves to find the height. The label's text is set again below as plain text, so
  // markup in it shows literally.
  auto* label = vnt_labelCenteredInFrame(frame, doc, 1.0, parent);
  label->setFont(font);
  label->setAlignment(alignment | Qt::AlignVCenter);
  label->setTextFormat(Qt::PlainText);
  // Cut in the middle, so both the start and the end of a long text stay readable.
  const QString shown = elide ? QFontMetrics(font).elidedText(text, Qt::ElideMiddle, frame.width()) : text;
  label->setText(shown);
  return label;
}

}  // namespace

// A layout the container already has is reused, so with the one made here a second child goes
// below the first. The container becomes the child's parent.
void setParentView(QWidget* child, QWidget* container) {
  if (!child || !container) return;
  auto* layout = container->layout();
  if (!layout) {
    layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  layout->addWidget(child);
}

QSize layoutSizeForAttributedString(const QTextDocument& text) {
  // Measured on a clone, because the width and margin set below must not alter the caller's
  // document.
  std::unique_ptr<QTextDocument> copy(text.clone());
  copy->setTextWidth(-1);  // no wrapping: the width of the longest line
  copy->setDocumentMargin(0);
  return copy->documentLayout()->documentSize().toSize();
}

QLabel* vnt_labelCenteredInFrame(QRect frame, const QTextDocument& text, double verticalOffset,
                                 QWidget* parent) {
  const int h = layoutSizeForAttributedString(text).height();
  auto* label = new QLabel(parent);
  // For a frame at y = 10 with height 40, a text 16 high and an offset of 1, the top is 10 + 20 -
  // 8 + 1 = 23. A text taller than the frame sticks out above and below.
  label->setGeometry(frame.x(), static_cast<int>(frame.y() + frame.height() / 2.0 - h / 2.0 + verticalOffset),
                     frame.width(), h);
  label->setFrameShape(QFrame::NoFrame);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setText(text.toHtml());
  return label;
}

QLabel* vnt_labelCenteredInFrame(QRect frame, const QString& text, Qt::Alignment alignment, QWidget* parent) {
  QFont font(kLabelFontFamily);
  font.setPointSize(kLabelPointSize);
  return plainLabel(frame, text, font, alignment, true, parent);
}

QLabel* vnt_labelScalingFontCenteredInFrame(QRect frame, const QString& text, Qt::Alignment alignment,
                                            QWidget* parent) {
  QFont font(kLabelFontFamily);
  // A text too wide at 12 and 11 points that fits at 10 stops there. If none fits, the font keeps
  // the last size tried, 8.
  for (int size = kLabelPointSize; size >= kMinimumScaledPointSize; --size) {
    font.setPointSize(size);
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setPlainText(text);
    if (layoutSizeForAttributedString(doc).width() <= frame.width()) break;
  }
  return plainLabel(frame, text, font, alignment, false, parent);
}

// Calls `step` every 100 ms or so, first after one delay, until it returns something other than
// "continue". The next timer is set after a step has returned, so a slow step is not overlapped by
// another. Both functions must be non-empty, as they are called unchecked.
void vnt_runAsyncModalSession(const std::shared_ptr<Scheduler>& scheduler, std::function<int()> step,
                              std::function<void(int)> completion) {
  // Held weakly so that a waiting poll does not keep the scheduler alive. If it is gone after a
  // step, polling ends and the completion gets that step's response, even "continue".
  std::weak_ptr<Scheduler> weak = scheduler;
  scheduler->scheduleTimer(std::chrono::milliseconds(100), false,
                           [weak, step = std::move(step), completion = std::move(completion)]() mutable {
                             const int response = step();
                             auto s = weak.lock();
                             if (response == kModalResponseContinue && s) {
                               vnt_runAsyncModalSession(s, std::move(step), std::move(completion));
                             } else {
                               completion(response);
                             }
                           });
}

void vnt_runAsyncModalSession(const std::shared_ptr<Scheduler>& scheduler, const std::shared_ptr<ModalWindow>& window,
                              std::function<void(int)> completion) {
  // The session begins at once, but the polls hold the window weakly, so the caller must keep it
  // alive for as long as the session should last.
  window->beginModalSession();
  std::weak_ptr<ModalWindow> weak = window;
  // Shared by both lambdas to tell a destroyed window from a real response, since the made-up code
  // could equal one. When it is set, the completion is not called.
  auto gone = std::make_shared<bool>(false);
  vnt_runAsyncModalSession(
      scheduler,
      [weak, gone] {
        auto w = weak.lock();
        if (!w) {
          *gone = true;
          return kModalResponseContinue + 1;  // anything but "continue": the polling ends
        }
        return w->runModalSession();
      },
      [gone, completion = std::move(completion)](int response) {
        if (!*gone && completion) completion(response);
      });
}

}  // namespace Vantrel::Platform
